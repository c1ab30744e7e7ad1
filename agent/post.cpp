// The HTTP JSON post engine: the post record, the inform exchange with its
// retries, and the reply parser.
#include "post.h"

#include <pthread.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "clock.h"
#include "json_qorbe.h"
#include "log.h"
#include "mib.h"
#include "reply.h"
#include "safe_file.h"
#include "store_access.h"

namespace qorbe::post {
namespace {

constexpr size_t kReplyCap = 1u << 20;
constexpr size_t kHeaderCap = 256u << 10;
constexpr const char *kContentType = "Content-Type: application/json;charset=\"utf-8\"";

// Inform posts that overlap in time (a location-set inform still retrying
// when the next periodic inform starts) share the two fixed inform file
// names.  Each attempt holds this lock from making the files until they are
// read and removed, so no post ever reads another's answer.  It is never
// held across a back-off wait.
std::mutex gInformFiles;

void logCurlLine(const CurlJsonPost *p, const char *json, int n) {
  if (n > 0)
    log("n=%d curl -X POST -H Content-Type: application/json;charset=\"utf-8\" -s "
        "--connect-timeout %d -m %d -d %s,%s -o %s -D %s\n",
        n, p->connectTimeout, p->maxTime, json, p->url, QORBE_INFORM_RESULT_FILE,
        QORBE_INFORM_RESULT_HEADER);
  else
    log("curl -X POST -H Content-Type: application/json;charset=\"utf-8\" -s "
        "--connect-timeout %d -m %d -d %s,%s -o %s -D %s\n",
        p->connectTimeout, p->maxTime, json, p->url, QORBE_INFORM_RESULT_FILE,
        QORBE_INFORM_RESULT_HEADER);
}

bool readUpTo(int fd, size_t cap, std::string &out) {
  out.clear();
  char buf[8192];
  while (out.size() < cap) {
    ssize_t n = read(fd, buf, std::min(sizeof buf, cap - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

struct Task {
  void *(*body)(void *);
  CurlJsonPost *p;
};

void *taskMain(void *arg) {
  Task task = *static_cast<Task *>(arg);
  delete static_cast<Task *>(arg);
  task.body(task.p);
  clock::threadEnd();
  return nullptr;
}

void noteInformAttempt() {
  int32_t now = clock::now();
  last_inform_time.store(now, std::memory_order_relaxed);
  store::setI32(MIB_QORBE_LAST_INFORM_TIME, now);
}

}  // namespace

int32_t backoffWait(int attempt) {
  if (attempt < 1) attempt = 1;
  return attempt <= 9 ? 10 << (attempt - 1) : 5120;
}

bool urlAcceptable(const char *url) {
  if (!url) return false;
  if (strncasecmp(url, "http://", 7) != 0 && strncasecmp(url, "https://", 8) != 0) return false;
  for (const char *c = url; *c; ++c)
    if (static_cast<unsigned char>(*c) <= ' ' || *c == 0x7f) return false;
  return true;
}

int runCurl(CurlJsonPost *p, const char *bodyFile, const char *headFile) {
  if (!urlAcceptable(p->url)) {
    log("refusing to post to \"%s\": not an http or https URL\n", p->url ? p->url : "");
    return -1;
  }
  if ((bodyFile && !files::prepare(bodyFile)) || !files::prepare(headFile)) {
    log("cannot make the result files %s and %s: %s\n", bodyFile ? bodyFile : "-", headFile,
        std::strerror(errno));
    return -1;
  }
  char connect[16], max[16];
  std::snprintf(connect, sizeof connect, "%d", p->connectTimeout);
  std::snprintf(max, sizeof max, "%d", p->maxTime);
  const char *json = jsonText(p->post_json);
  if (bodyFile)
    return va_cmd("/bin/curl", 16, 1, "-X", "POST", "-H", kContentType, "-s", "--connect-timeout",
                  connect, "-m", max, "-d", json, p->url, "-o", bodyFile, "-D", headFile);
  return va_cmd("/bin/curl", 14, 1, "-X", "POST", "-H", kContentType, "-s", "--connect-timeout",
                connect, "-m", max, "-d", json, p->url, "-D", headFile);
}

std::vector<std::string> headerLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, std::min<size_t>(end - pos, 1023)));
    pos = end + 1;
  }
  return lines;
}

bool contentLength(const char *headFile, int32_t &length) {
  length = 0;
  int fd = files::openRead(headFile);
  if (fd < 0) return false;
  std::string text;
  bool ok = readUpTo(fd, kHeaderCap, text);
  close(fd);
  if (!ok) return false;
  bool after200 = false;
  for (const std::string &line : headerLines(text)) {
    if (line.find("HTTP/1.1 200 OK") != std::string::npos) after200 = true;
    if (!after200) continue;
    size_t at = line.find("Content-Length: ");
    if (at != std::string::npos) length = _atoi(line.c_str() + at + 16, 10);
  }
  return true;
}

void switchUrl(CurlJsonPost *p) {
  p->usePrimaryUrl = !p->usePrimaryUrl;
  p->url = p->usePrimaryUrl ? p->primaryUrl : p->backupUrl;
}

const char *resultFile(int kind) {
  switch (kind) {
    case POST_RESULT_INFORM:
      return QORBE_INFORM_RESULT_FILE;
    case POST_RESULT_SPEED:
      return QORBE_SPEED_RESULT_FILE;
    case POST_RESULT_TRACEROUTE:
      return QORBE_TRACEROUTE_RESULT_FILE;
    default:
      return nullptr;
  }
}

bool startThread(void *(*body)(void *), CurlJsonPost *p) {
  auto *task = new (std::nothrow) Task{body, p};
  if (!task) return false;
  clock::threadBegin();
  pthread_attr_t attr;
  pthread_t thread;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    (void)pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    rc = pthread_create(&thread, &attr, taskMain, task);
    pthread_attr_destroy(&attr);
  }
  if (rc != 0) {
    clock::threadEnd();
    delete task;
    return false;
  }
  return true;
}

}  // namespace qorbe::post

namespace {

using namespace qorbe;

char *copyText(const char *text) { return strdup(text ? text : ""); }

// One attempt's files, read under the inform file lock.  Returns false when
// the exchange is over (a periodic inform answered with an empty 200).
bool readInformAnswer(CurlJsonPost *p, int32_t &successCount) {
  if (p->ReportFlag == REPORT_FLAG_PERIODIC) {
    int32_t length = 0;
    bool haveHeader = files::waitFor(QORBE_INFORM_RESULT_HEADER, p->startTime) &&
                      post::contentLength(QORBE_INFORM_RESULT_HEADER, length);
    files::remove(QORBE_INFORM_RESULT_HEADER);
    if (!haveHeader) {
      // curl said it succeeded, yet left no answer to judge: treat the run as
      // failed, so the inform is retried rather than counted as delivered.
      log("no header file after a successful curl run, retrying\n");
      p->postState = CURL_POST_CURL_FAIL;
      return true;
    }
    if (length == 0) {
      ++successCount;
      store::setI32(MIB_QORBE_SUCCESS_INFORM, successCount);
      p->postState = CURL_POST_DONE;
      return false;
    }
  }
  (void)files::waitFor(QORBE_INFORM_RESULT_FILE, p->startTime);
  p->endTime = clock::now();
  parse_curl_post_results(p, POST_RESULT_INFORM);
  files::remove(QORBE_INFORM_RESULT_FILE);
  return true;
}

}  // namespace

extern "C" {

CurlJsonPost *createCurlJSONPostObject(const char *primary, const char *backup, int flag) {
  auto *p = static_cast<CurlJsonPost *>(calloc(1, sizeof(CurlJsonPost)));
  if (!p) return nullptr;
  p->primaryUrl = copyText(primary);
  p->backupUrl = copyText(backup);
  if (!p->primaryUrl || !p->backupUrl) {
    free(p->primaryUrl);
    free(p->backupUrl);
    free(p);
    return nullptr;
  }
  p->postState = CURL_POST_INIT;
  p->url = p->primaryUrl;
  p->resultFd = -1;
  p->connectTimeout = 60;
  p->maxTime = 120;
  p->ReportFlag = flag;
  p->usePrimaryUrl = 1;
  p->startTime = clock::now();
  return p;
}

void CurlPostJsonDone(CurlJsonPost *p) {
  if (!p) return;
  if (p->postState != CURL_POST_DONE) log("Error happen!\n");
  if (p->resultFd >= 0) close(p->resultFd);
  free(p->primaryUrl);
  free(p->backupUrl);
  free(p->ObjectPath);
  if (p->post_json) json_object_put(p->post_json);
  if (p->replyJson) json_object_put(p->replyJson);
  free(p);
}

int StartCurlPostJsonThread(int flag) {
  char primary[256], backup[256];
  (void)store::getText(MIB_QORBE_SERVER_URL, primary, sizeof primary);
  (void)store::getText(MIB_QORBE_SERVER_BACKUP_URL, backup, sizeof backup);
  CurlJsonPost *p = createCurlJSONPostObject(primary, backup, flag);
  if (!p) return -1;
  if (!post::startThread(CurlPostJsonThread, p)) {
    p->postState = CURL_POST_THREAD_FAIL;
    CurlPostJsonDone(p);
    return -1;
  }
  return 0;
}

void *CurlPostJsonThread(void *record) {
  auto *p = static_cast<CurlJsonPost *>(record);
  if (!p) return nullptr;
  int32_t failCount = 0, successCount = 0;
  if (p->ReportFlag == REPORT_FLAG_PERIODIC) {
    (void)store::getI32(MIB_QORBE_FAIL_INFORM, failCount);
    (void)store::getI32(MIB_QORBE_SUCCESS_INFORM, successCount);
    p->post_json = createUuidJsonArray();
  } else {
    p->post_json = createInform0JsonObject(p->ReportFlag);
  }
  log("failInform_count = %d successInform_count = %d\n", failCount, successCount);

  std::unique_lock files(post::gInformFiles);
  files::remove(QORBE_INFORM_RESULT_FILE);
  files::remove(QORBE_INFORM_RESULT_HEADER);
  post::logCurlLine(p, jsonText(p->post_json), 0);
  post::noteInformAttempt();
  int status = post::runCurl(p, QORBE_INFORM_RESULT_FILE, QORBE_INFORM_RESULT_HEADER);
  int n = 1;
  for (;;) {
    log("curl_status = %d\n", status);
    bool more = true;
    if (status != 0)
      p->postState = CURL_POST_CURL_FAIL;
    else
      more = readInformAnswer(p, successCount);
    files::remove(QORBE_INFORM_RESULT_FILE);
    files::remove(QORBE_INFORM_RESULT_HEADER);
    files.unlock();
    if (!more) break;

    if (p->postState == CURL_POST_CURL_FAIL || p->postState == CURL_POST_RETRY) {
      if (p->ReportFlag == REPORT_FLAG_PERIODIC) {
        ++failCount;
        store::setI32(MIB_QORBE_FAIL_INFORM, failCount);
      }
      int32_t wait = post::backoffWait(n);
      log("%s: wait time %d, curtime %d\n", "CurlPostJsonThread", wait, clock::now());
      clock::sleep(static_cast<uint32_t>(wait));
      post::switchUrl(p);
      post::noteInformAttempt();
      files.lock();
      status = post::runCurl(p, QORBE_INFORM_RESULT_FILE, QORBE_INFORM_RESULT_HEADER);
      post::logCurlLine(p, jsonText(p->post_json), n);
      ++n;
      continue;
    }
    if (p->postState == CURL_POST_SERVER_GET) {
      log("p->postState == CURL_POST_SERVER_GET \n");
      if (p->post_json) json_object_put(p->post_json);
      p->post_json = creatJsonResponseObject(p->ObjectPath, p->Server_get_info_id);
      files.lock();
      status = post::runCurl(p, QORBE_INFORM_RESULT_FILE, QORBE_INFORM_RESULT_HEADER);
      post::logCurlLine(p, jsonText(p->post_json), 0);
      continue;
    }
    break;
  }
  CurlPostJsonDone(p);
  store::flush();
  return nullptr;
}

void parse_curl_post_results(CurlJsonPost *p, int kind) {
  const char *file = post::resultFile(kind);
  if (!p || !file) return;
  log("parsing file %s\n", file);
  if (p->resultFd >= 0) {
    close(p->resultFd);
    p->resultFd = -1;
  }
  p->resultFd = files::openRead(file);
  if (p->resultFd < 0) {
    log("FAIL: unable to open %s: %s\n", file, std::strerror(errno));
    return;
  }
  if (p->replyJson) {
    json_object_put(p->replyJson);
    p->replyJson = nullptr;
  }
  std::string text;
  bool tooLarge = false;
  bool read = files::readAll(p->resultFd, post::kReplyCap, text, &tooLarge);
  json_object *reply = nullptr;
  const char *error = nullptr;
  if (!read) {
    error = tooLarge ? "reply larger than the agent accepts" : std::strerror(errno);
  } else {
    (void)parseReply(text, reply, error);
  }
  if (error) {
    log("FAIL: unable to parse contents of %s: json_tokener_parse_ex failed: %s\n", file, error);
    store::flush();
    return;
  }
  p->replyJson = reply;
  log("OK: json_object_from_fd(%s):\n\t%s\n", file, reply ? jsonText(reply) : "null");

  Verdict v = judgeReply(reply, p->ReportFlag, kind);
  if (!v.message) {
    log("FAIL: %s holds no answer: not an array with an object at element 1\n", file);
    store::flush();
    return;
  }
  log("%d OK: code = %d  \n", 1074, v.codeIsInt ? v.code : 1);
  p->postState = v.state;
  if (p->ReportFlag == REPORT_FLAG_PERIODIC || p->ReportFlag == REPORT_FLAG_TASK_RESULT) {
    log("%d OK: p->ReportFlag = %d\t\n", 1094, p->ReportFlag);
    if (v.get) {
      free(p->ObjectPath);
      p->ObjectPath = strdup(v.getPath.c_str());
      p->Server_get_info_id = v.getId;
      if (v.getElement == 1)
        log("p->ObjectPath = %s p->Server_get_info_id = %d\n", v.getPath.c_str(), v.getId);
      else
        log("<%s>p->ObjectPath = %s p->Server_get_info_id = %d\n", "parse_curl_post_results",
            v.getPath.c_str(), v.getId);
    } else if (v.noGetLogged) {
      log("no get method received\n");
    }
  } else if (v.regId) {
    log("OK: regid = %s\n", v.regIdText.c_str());
    store::setText(MIB_QORBE_REG_ID, v.regIdText.c_str());
  }
  store::flush();
}

}  // extern "C"
