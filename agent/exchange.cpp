#include "exchange.h"

#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "clock.h"
#include "diag.h"
#include "get_response.h"
#include "json_qorbe.h"
#include "lines.h"
#include "log.h"
#include "mib.h"
#include "safe_file.h"
#include "worker.h"

namespace qorbe {
namespace {

// The value of a header line named `name` (with its colon), blanks before
// it skipped.
bool field(std::string_view line, const char *name, size_t length, std::string_view &value) {
  if (line.size() < length || strncasecmp(line.data(), name, length) != 0) return false;
  value = line.substr(length);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return true;
}

int statusCode(std::string_view line) {
  size_t at = line.find(' ');
  int code = 0;
  for (size_t i = at == std::string_view::npos ? line.size() : at + 1;
       i < line.size() && code < 1000 && line[i] >= '0' && line[i] <= '9'; ++i)
    code = code * 10 + (line[i] - '0');
  return code < 1000 ? code : 0;
}

}  // namespace

HttpHead parseHead(std::string_view text) {
  HttpHead h;
  for (std::string_view piece : lines::split(text, lines::Long::Drop)) {
    // A piece as long as a line may be that does not end its line was cut.
    bool cut = piece.size() == lines::kMax && piece.back() != '\n';
    std::string_view line = lines::trimEnd(piece), value;
    if (line.substr(0, 5) == "HTTP/") {
      // A new answer: what the one before it said no longer counts.
      h = HttpHead{};
      h.status = statusCode(line);
    } else if (field(line, "Content-Length:", 15, value)) {
      h.length = static_cast<uint32_t>(_atoi(std::string(value.substr(0, 32)).c_str(), 10));
    } else if (h.location.empty() && field(line, "Location:", 9, value)) {
      size_t at = value.find("http://");
      if (at == std::string_view::npos) continue;  // https or relative: no address the agent uses
      if (cut || value.size() - at > 255)
        h.locationTooLong = true;
      else
        h.location = std::string(value.substr(at));
    }
  }
  return h;
}

}  // namespace qorbe

namespace qorbe::exchange {
namespace {

constexpr size_t kHeadCap = 256u << 10;
constexpr const char *kContentType = "Content-Type: application/json;charset=\"utf-8\"";

// Seconds to wait before retry number `attempt` (1, 2, ...): 10, 20, 40, ...
// 2560, then 5120 from the 10th on.
int32_t backoffWait(int attempt) {
  if (attempt < 1) attempt = 1;
  return attempt <= 9 ? 10 << (attempt - 1) : 5120;
}

// Only http and https URLs are handed to curl: a URL from the store that
// began with "-" would otherwise be read by curl as an option.
bool urlAcceptable(const char *url) {
  if (!url) return false;
  if (strncasecmp(url, "http://", 7) != 0 && strncasecmp(url, "https://", 8) != 0) return false;
  for (const char *c = url; *c; ++c)
    if (static_cast<unsigned char>(*c) <= ' ' || *c == 0x7f) return false;
  return true;
}

void logLine(const CurlJsonPost *p, const Kind &k, Line line, int n) {
  if (line == Line::None) return;
  char number[16] = "";
  if (line == Line::Numbered) std::snprintf(number, sizeof number, "n=%d ", n);
  bool full = line == Line::Full;
  log("%s%scurl -X POST -H Content-Type: application/json;charset=\"utf-8\" -s --connect-timeout "
      "%d -m %d -d %s%s%s%s%s -D %s\n",
      number, full ? "/bin/" : "", p->connectTimeout, p->maxTime, jsonText(p->post_json),
      full ? " " : ",", p->url, k.files.body ? " -o " : "", k.files.body ? k.files.body : "",
      k.files.head);
}

// Runs /bin/curl for the record's message against its current url, after
// making the kind's file names fresh files of ours.  curl's status: 0
// success, non-zero failure (-1 when curl was not started).
int runCurl(CurlJsonPost *p, const Kind &k) {
  if (!urlAcceptable(p->url)) {
    log("refusing to post to \"%s\": not an http or https URL\n", p->url ? p->url : "");
    return -1;
  }
  if ((k.files.body && !files::prepare(k.files.body)) || !files::prepare(k.files.head)) {
    log("cannot make the result files %s and %s: %s\n", k.files.body ? k.files.body : "-",
        k.files.head, std::strerror(errno));
    return -1;
  }
  char connect[16], max[16];
  std::snprintf(connect, sizeof connect, "%d", p->connectTimeout);
  std::snprintf(max, sizeof max, "%d", p->maxTime);
  const char *json = jsonText(p->post_json);
  if (k.files.body)
    return va_cmd("/bin/curl", 16, 1, "-X", "POST", "-H", kContentType, "-s", "--connect-timeout",
                  connect, "-m", max, "-d", json, p->url, "-o", k.files.body, "-D", k.files.head);
  return va_cmd("/bin/curl", 14, 1, "-X", "POST", "-H", kContentType, "-s", "--connect-timeout",
                connect, "-m", max, "-d", json, p->url, "-D", k.files.head);
}

void switchUrl(CurlJsonPost *p) {
  p->usePrimaryUrl = !p->usePrimaryUrl;
  p->url = p->usePrimaryUrl ? p->primaryUrl : p->backupUrl;
}

// Waits for the header file and reads it (it stays for the kind's reader);
// false when there was none.
bool readHead(Exchange &x, HttpHead &h) {
  const char *file = x.kind.files.head;
  if (!files::waitFor(file, x.p->startTime)) return false;
  int fd = files::openRead(file);
  if (fd < 0) return false;
  std::string text;
  bool ok = files::readAll(fd, kHeadCap, text);
  close(fd);
  if (ok) h = parseHead(text);
  return ok;
}

// Judges a run that curl completed by its header block (the one rule), then
// lets the kind read what got through.  False when the answer ends the
// exchange as done.
bool readAnswer(Exchange &x) {
  const Kind &k = x.kind;
  if (k.logs.head) log("%s", k.logs.head);
  HttpHead head;
  bool read = readHead(x, head);
  bool success = head.status >= 200 && head.status < 300;
  bool redirect = k.redirects && (head.status == 301 || head.status == 302);
  if (!read || !(success || redirect)) {
    // No header block although curl succeeded, or an answer that is no
    // success (a server error, an error page): the message did not get
    // through.
    log("%s: no answer accepting the message (HTTP status %d)\n", k.logs.function, head.status);
    x.p->postState = CURL_POST_CURL_FAIL;
    return true;
  }
  return k.hooks.read(x, head);
}

struct Task {
  void *(*body)(void *);
  CurlJsonPost *p;
  std::atomic<bool> *busy;
};

void *taskMain(void *arg) {
  Task task = *static_cast<Task *>(arg);
  delete static_cast<Task *>(arg);
  task.body(task.p);
  if (task.busy) task.busy->store(false);
  clock::threadEnd();
  return nullptr;
}

}  // namespace

bool run(Exchange &x) {
  CurlJsonPost *p = x.p;
  const Kind &k = x.kind;
  std::unique_lock<std::mutex> held;
  // The run carries the message itself, not a GetResponse (a retry resends
  // what the run before it sent).
  bool message = true;
  auto attempt = [&](Line line, int n, bool retryOrFirst) {
    if (retryOrFirst && k.hooks.beforeAttempt) k.hooks.beforeAttempt();
    if (k.files.lock) held = std::unique_lock(*k.files.lock);
    logLine(p, k, line, n);
    return runCurl(p, k);
  };

  int status = attempt(k.lines.first, 0, true);
  for (int n = 1;;) {
    if (k.logs.status) log("%s%d\n", k.logs.status, status);
    bool more = true;
    if (status != 0)
      p->postState = CURL_POST_CURL_FAIL;
    else
      more = readAnswer(x);
    files::remove(k.files.head);
    if (k.files.body) files::remove(k.files.body);
    if (held.owns_lock()) held.unlock();
    int32_t state = p->postState;
    if (message && k.hooks.counted)
      k.hooks.counted(x, !more || state == CURL_POST_DONE || state == CURL_POST_SERVER_GET);
    if (!more) return true;

    if (state == CURL_POST_CURL_FAIL || state == CURL_POST_RETRY ||
        (k.retries.unlessDone && state != CURL_POST_DONE)) {
      int32_t wait = backoffWait(n);
      if (k.retries.bounded) {
        x.total += wait;
        if (qorbe_diag_cycle < x.total) return false;
        log("%s: wait time %d, total %d, curtime %d\n", k.logs.function, wait,
            static_cast<int32_t>(x.total), clock::now());
      } else {
        log("%s: wait time %d, curtime %d\n", k.logs.function, wait, clock::now());
      }
      clock::sleep(static_cast<uint32_t>(wait));
      switchUrl(p);
      if (k.logs.retry) log("%s%d\n", k.logs.retry, n);
      status = attempt(k.lines.retry, n, true);
      ++n;
    } else if (state == CURL_POST_SERVER_GET) {
      log("p->postState == CURL_POST_SERVER_GET \n");
      if (p->post_json) json_object_put(p->post_json);
      p->post_json = creatJsonResponseObject(p->ObjectPath, p->Server_get_info_id);
      if (k.logs.get) log("%s", k.logs.get);
      message = false;
      status = attempt(k.lines.get, 0, false);
    } else {
      if (k.logs.end) log("%s", k.logs.end);
      return true;
    }
  }
}

bool empty(const Exchange &x, const HttpHead &head) {
  struct stat st {};
  const char *body = x.kind.files.body;
  return head.length == 0 ||
         (head.length < 0 && (!body || lstat(body, &st) != 0 || st.st_size == 0));
}

void awaitBody(Exchange &x) {
  (void)files::waitFor(x.kind.files.body, x.p->startTime);
  x.p->endTime = clock::now();
}

bool startThread(void *(*body)(void *), CurlJsonPost *p, std::atomic<bool> *busy) {
  auto *task = new (std::nothrow) Task{body, p, busy};
  clock::threadBegin();
  pthread_attr_t attr;
  pthread_t thread;
  int rc = task ? pthread_attr_init(&attr) : ENOMEM;
  if (rc == 0) {
    (void)pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    rc = startWorker(&thread, &attr, taskMain, task);
    pthread_attr_destroy(&attr);
  }
  if (rc == 0) return true;
  clock::threadEnd();
  delete task;
  if (busy) busy->store(false);
  return false;
}

}  // namespace qorbe::exchange
