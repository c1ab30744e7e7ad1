// The result post that ends each diagnostic task: the task's message goes to
// the management server; the server may answer with an empty 200 (done), a
// retry code (back-off within the diagnostic cycle, alternating URLs), or a
// Get (answered at once with a GetResponse).  The speed test and the
// traceroute run the same exchange with their own files and log texts.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "clock.h"
#include "diag.h"
#include "json_qorbe.h"
#include "log.h"
#include "mib.h"
#include "post.h"
#include "safe_file.h"
#include "store_access.h"

namespace {

using namespace qorbe;

struct Member {
  const char *function;  // named in the wait log
  const char *head;
  const char *reply;
  int kind;
  const char *beforeHead;  // or null
  const char *emptyReply;
  const char *beforeReply;
  bool speed;  // after-parse and retry logs
  const char *getResponse;
  const char *nothing;
};

constexpr Member kSpeed{"QORBE_speed_diagnostic_done",
                        QORBE_SPEED_RESULT_HEAD,
                        QORBE_SPEED_RESULT_FILE,
                        POST_RESULT_SPEED,
                        nullptr,
                        "end of session\n",
                        "accessing result file\n",
                        true,
                        "reponse get after speedtest\n",
                        "receive nothing\n"};
constexpr Member kTrace{"CurlQORBETracerouteTaskThread",      QORBE_TRACEROUTE_RESULT_HEAD,
                        QORBE_TRACEROUTE_RESULT_FILE,         POST_RESULT_TRACEROUTE,
                        "accessing tracerotue head file\n",   "end of session traceroute\n",
                        "accessing tracerotue result file\n", false,
                        "reponse get after traceroute\n",     "receive nothing"};

// What the head file of one run says.
struct Head {
  bool read = false;   // the file was there and readable
  int status = 0;      // status code of the last status line, 0 when none
  bool empty = false;  // a 2xx answer without a body
};

bool startsWith(const std::string &s, size_t at, const char *prefix) {
  return s.compare(at, std::strlen(prefix), prefix) == 0;
}

// Reads curl's header block.  The answer counts as empty when its status is
// 2xx and its Content-Length is 0, or when it gives no length and the body
// file is empty.
Head readHead(const Member &m) {
  Head h;
  int fd = files::openRead(m.head);
  if (fd < 0) return h;
  std::string text;
  bool ok = files::readAll(fd, 256u << 10, text);
  close(fd);
  files::remove(m.head);
  if (!ok) return h;
  h.read = true;
  long length = -1;
  for (const std::string &line : post::headerLines(text)) {
    if (startsWith(line, 0, "HTTP/")) {
      // A later status line (after a 100 Continue) replaces an earlier one.
      size_t sp = line.find(' ');
      h.status = sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
      length = -1;
    } else if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) {
      const char *v = line.c_str() + 15;
      while (*v == ' ' || *v == '\t') ++v;
      length = _atoi(v, 10);
    }
  }
  if (h.status >= 200 && h.status < 300) {
    if (length == 0) {
      h.empty = true;
    } else if (length < 0) {
      struct stat st {};
      h.empty = lstat(m.reply, &st) != 0 || st.st_size == 0;
    }
  }
  return h;
}

void logCurlLine(const CurlJsonPost *p, const Member &m, bool forGet) {
  log(forGet ? "curl -X POST -H Content-Type: application/json;charset=\"utf-8\" -s "
               "--connect-timeout %d -m %d -d %s,%s -o %s -D %s\n"
             : "/bin/curl -X POST -H Content-Type: application/json;charset=\"utf-8\" -s "
               "--connect-timeout %d -m %d -d %s %s -o %s -D %s\n",
      p->connectTimeout, p->maxTime, jsonText(p->post_json), p->url, m.reply, m.head);
}

void exchange(CurlJsonPost *p, int64_t total, const Member &m) {
  bool counted = false;
  auto delivered = [&] {
    if (counted) return;
    counted = true;
    diag::count(success_result, MIB_QORBE_SUCCESS_RESULT, "result success\n");
  };
  auto failed = [&] {
    if (counted) return;
    counted = true;
    diag::count(fail_result, MIB_QORBE_FAIL_RESULT, "result fail\n");
  };

  logCurlLine(p, m, false);
  int status = post::runCurl(p, m.reply, m.head);
  int attempt = 1;
  for (;;) {
    log("curl_status=%d\n", status);
    if (status != 0) {
      p->postState = CURL_POST_CURL_FAIL;
    } else {
      if (m.beforeHead) log("%s", m.beforeHead);
      Head head;
      if (files::waitFor(m.head, p->startTime)) head = readHead(m);
      if (!head.read || head.status < 200 || head.status >= 300) {
        // No header block although curl succeeded, or an answer that is not
        // a success (a server error, say): the result did not get through.
        log("no answer accepting the result (HTTP status %d), retrying\n", head.status);
        p->postState = CURL_POST_CURL_FAIL;
      } else if (head.empty) {
        log("%s", m.emptyReply);
        delivered();
        p->postState = CURL_POST_DONE;
        files::remove(m.reply);
        return;
      } else {
        log("%s", m.beforeReply);
        (void)files::waitFor(m.reply, p->startTime);
        p->endTime = clock::now();
        log("1\n");
        parse_curl_post_results(p, m.kind);
        if (m.speed)
          log("pJSON->postState=%d\n", p->postState);
        else
          log("2\n");
      }
      files::remove(m.reply);
    }

    if (p->postState == CURL_POST_CURL_FAIL || p->postState == CURL_POST_RETRY) {
      int32_t wait = post::backoffWait(attempt);
      total += wait;
      if (qorbe_diag_cycle < total) {
        failed();
        return;
      }
      log("%s: wait time %d, total %d, curtime %d\n", m.function, wait, static_cast<int32_t>(total),
          clock::now());
      clock::sleep(static_cast<uint32_t>(wait));
      post::switchUrl(p);
      if (m.speed) log("retry sent JSON, retry=%d\n", attempt);
      status = post::runCurl(p, m.reply, m.head);
      ++attempt;
      continue;
    }
    if (p->postState == CURL_POST_SERVER_GET) {
      delivered();
      log("p->postState == CURL_POST_SERVER_GET \n");
      if (p->post_json) json_object_put(p->post_json);
      p->post_json = creatJsonResponseObject(p->ObjectPath, p->Server_get_info_id);
      log("%s", m.getResponse);
      logCurlLine(p, m, true);
      status = post::runCurl(p, m.reply, m.head);
      continue;
    }
    log("%s", m.nothing);
    return;
  }
}

}  // namespace

namespace qorbe::diag {

void postTracerouteResult(CurlJsonPost *p) {
  if (p) exchange(p, 0, kTrace);
}

}  // namespace qorbe::diag

extern "C" {

void modifyJSONUrl(CurlJsonPost *p, const char *primary, const char *backup) {
  log("<%s>\n", __func__);
  if (!p) return;
  char *a = strdup(primary ? primary : "");
  char *b = strdup(backup ? backup : "");
  if (!a || !b) {
    free(a);
    free(b);
    return;
  }
  free(p->primaryUrl);
  free(p->backupUrl);
  p->primaryUrl = a;
  p->backupUrl = b;
  p->url = p->primaryUrl;
  p->usePrimaryUrl = 1;
}

int QORBE_speed_diagnostic_done(CurlJsonPost *p, int32_t total) {
  if (!p) return 0;
  char primary[256], backup[256];
  (void)store::getText(MIB_QORBE_SERVER_URL, primary, sizeof primary);
  (void)store::getText(MIB_QORBE_SERVER_BACKUP_URL, backup, sizeof backup);
  modifyJSONUrl(p, primary, backup);
  if (p->post_json) json_object_put(p->post_json);
  p->post_json = create_speed_result_Json_object(&QORBESpeedDiagnostics);
  files::remove(QORBE_SPEED_RESULT_HEAD);
  files::remove(QORBE_SPEED_RESULT_FILE);
  exchange(p, total, kSpeed);
  return 0;
}

}  // extern "C"
