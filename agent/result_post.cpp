// The result post that ends each diagnostic task: its message goes to the
// management server, which may answer with an empty 2xx (done), a retry code
// (back-off within the diagnostic cycle, alternating URLs) or a Get
// (answered at once with a GetResponse).  Both tasks run one exchange, with
// the files and log texts of their member; each counts its result once, as
// delivered or as failed.

#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "exchange.h"
#include "log.h"
#include "mib.h"
#include "post.h"
#include "safe_file.h"
#include "store_access.h"

namespace {

using namespace qorbe;
using exchange::Exchange;

struct Member {
  exchange::Kind kind;
  int replyKind = 0;
  struct Texts {
    const char *emptyReply, *beforeReply;
    const char *afterParse;  // followed by postState when afterParseState
  } texts;
  bool afterParseState = false;
};

struct ResultPost : Exchange {
  const Member &member;
};

// The result counts once: delivered at the first answer that accepts it
// (empty, Code 0, a Get), failed when the exchange ends without one.
void counted(Exchange &x, bool delivered) {
  if (!delivered || x.counted) return;
  x.counted = true;
  diag::count(success_result, MIB_QORBE_SUCCESS_RESULT, "result success\n");
}

bool readAnswer(Exchange &x, const HttpHead &head) {
  const Member &m = static_cast<ResultPost &>(x).member;
  CurlJsonPost *p = x.p;
  if (exchange::empty(x, head)) {
    log("%s", m.texts.emptyReply);
    p->postState = CURL_POST_DONE;
    return false;
  }
  log("%s", m.texts.beforeReply);
  exchange::awaitBody(x);
  log("1\n");
  parse_curl_post_results(p, m.replyKind);
  if (m.afterParseState)
    log("%s%d\n", m.texts.afterParse, p->postState);
  else
    log("%s", m.texts.afterParse);
  return true;
}

// What the members' exchanges share: bounded waits, counting once.
constexpr exchange::Kind kind(const char *function, const char *beforeHead, const char *body,
                              const char *head, const char *retryLog, const char *getLog,
                              const char *endLog) {
  return {.files = {body, head},
          .hooks = {.read = readAnswer, .counted = counted},
          .retries = {.bounded = true},
          .lines = {.first = exchange::Line::Full, .get = exchange::Line::Plain},
          .logs = {function, beforeHead, "curl_status=", retryLog, getLog, endLog}};
}

constexpr Member kSpeed{
    .kind = kind("QORBE_speed_diagnostic_done", nullptr, QORBE_SPEED_RESULT_FILE,
                 QORBE_SPEED_RESULT_HEAD,
                 "retry sent JSON, retry=", "reponse get after speedtest\n", "receive nothing\n"),
    .replyKind = POST_RESULT_SPEED,
    .texts = {"end of session\n", "accessing result file\n", "pJSON->postState="},
    .afterParseState = true};
constexpr Member kTrace{
    .kind = kind("CurlQORBETracerouteTaskThread", "accessing tracerotue head file\n",
                 QORBE_TRACEROUTE_RESULT_FILE, QORBE_TRACEROUTE_RESULT_HEAD, nullptr,
                 "reponse get after traceroute\n", "receive nothing"),
    .replyKind = POST_RESULT_TRACEROUTE,
    .texts = {"end of session traceroute\n", "accessing tracerotue result file\n", "2\n"}};

void postResult(CurlJsonPost *p, int64_t total, const Member &m) {
  ResultPost x{{p, m.kind, total}, m};
  (void)exchange::run(x);
  if (x.counted) return;
  x.counted = true;
  diag::count(fail_result, MIB_QORBE_FAIL_RESULT, "result fail\n");
}

}  // namespace

namespace qorbe::diag {

void postTracerouteResult(CurlJsonPost *p) {
  if (p) postResult(p, 0, kTrace);
}

}  // namespace qorbe::diag

extern "C" {

void modifyJSONUrl(CurlJsonPost *p, const char *primary, const char *backup) {
  log("<%s>\n", __func__);
  if (p) (void)post::setUrls(p, primary, backup);
}

int QORBE_speed_diagnostic_done(CurlJsonPost *p, int32_t total) {
  if (!p) return 0;
  char primary[256], backup[256];
  (void)store::getText(MIB_QORBE_SERVER_URL, primary, sizeof primary);
  (void)store::getText(MIB_QORBE_SERVER_BACKUP_URL, backup, sizeof backup);
  modifyJSONUrl(p, primary, backup);
  // A fresh exchange on the request phase's record: its state is not this
  // exchange's (an unreadable first reply must not pass for delivered).
  p->postState = CURL_POST_INIT;
  if (p->post_json) json_object_put(p->post_json);
  p->post_json = create_speed_result_Json_object(&QORBESpeedDiagnostics);
  files::remove(QORBE_SPEED_RESULT_HEAD);
  files::remove(QORBE_SPEED_RESULT_FILE);
  postResult(p, total, kSpeed);
  return 0;
}

}  // extern "C"
