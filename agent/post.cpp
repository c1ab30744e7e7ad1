// The HTTP JSON post engine: the post record, the inform exchange with its
// retries, and the reply parser.
#include "post.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "clock.h"
#include "exchange.h"
#include "inform.h"
#include "json_qorbe.h"
#include "log.h"
#include "mib.h"
#include "reply.h"
#include "safe_file.h"
#include "store_access.h"

std::atomic<int32_t> last_inform_time{0};

namespace {

using namespace qorbe;
using exchange::Exchange;

constexpr size_t kReplyCap = 1u << 20;

// Inform posts that overlap in time (a location-set inform still retrying
// when the next periodic inform starts) share the two fixed inform file
// names: each run holds this lock from making the files until they are read.
std::mutex gInformFiles;

// The inform posts of the kinds that repeat, the system-up Inform0 (every
// interval while unregistered) and the periodic inform: at most one of each
// in flight.  One that is still retrying when the next comes due carries
// that interval's inform; its back-off decides when it goes out.
std::atomic<bool> gInFlight[REPORT_FLAG_PERIODIC + 1];

std::atomic<bool> *inFlightMark(int flag) {
  return flag == REPORT_FLAG_SYSTEM_UP || flag == REPORT_FLAG_PERIODIC ? &gInFlight[flag] : nullptr;
}

// The periodic inform counters have one owner: every count is the stored
// value's increment and write under one lock, whatever else is posting.
std::mutex gInformCounters;

void countPeriodic(Exchange &, bool delivered) {
  int item = delivered ? MIB_QORBE_SUCCESS_INFORM : MIB_QORBE_FAIL_INFORM;
  std::lock_guard lock(gInformCounters);
  int32_t count = 0;
  (void)store::getI32(item, count);
  store::setI32(item, count < INT32_MAX ? count + 1 : count);
}

void noteInformAttempt() {
  int32_t now = clock::now();
  last_inform_time.store(now, std::memory_order_relaxed);
  store::setI32(MIB_QORBE_LAST_INFORM_TIME, now);
}

bool readReply(Exchange &x, const HttpHead &) {
  exchange::awaitBody(x);
  parse_curl_post_results(x.p, POST_RESULT_INFORM);
  return true;
}

// A periodic inform's answer: an empty one is the server's acknowledgement;
// anything else is a reply to read.
bool readPeriodicAnswer(Exchange &x, const HttpHead &head) {
  if (!exchange::empty(x, head)) return readReply(x, head);
  x.p->postState = CURL_POST_DONE;
  return false;
}

// Inform0 and the periodic inform: unbounded retries, the shared inform
// files, the attempt's time noted before each run of the message.
constexpr exchange::Kind kInform0{
    .files = {QORBE_INFORM_RESULT_FILE, QORBE_INFORM_RESULT_HEADER, &gInformFiles},
    .hooks = {.read = readReply, .beforeAttempt = noteInformAttempt},
    .lines = {exchange::Line::Plain, exchange::Line::Numbered, exchange::Line::Plain},
    .logs = {.function = "CurlPostJsonThread", .status = "curl_status = "}};
constexpr exchange::Kind kPeriodic = [] {
  exchange::Kind k = kInform0;
  k.hooks.read = readPeriodicAnswer;
  k.hooks.counted = countPeriodic;
  return k;
}();

}  // namespace

bool qorbe::post::inFlight(int flag) {
  std::atomic<bool> *mark = inFlightMark(flag);
  return mark && mark->load();
}

bool qorbe::post::setUrls(CurlJsonPost *p, const char *primary, const char *backup) {
  char *a = strdup(primary ? primary : ""), *b = strdup(backup ? backup : "");
  if (!a || !b) {
    free(a);
    free(b);
    return false;
  }
  free(p->primaryUrl);
  free(p->backupUrl);
  p->url = p->primaryUrl = a;
  p->backupUrl = b;
  p->usePrimaryUrl = 1;
  return true;
}

extern "C" {

CurlJsonPost *createCurlJSONPostObject(const char *primary, const char *backup, int flag) {
  auto *p = static_cast<CurlJsonPost *>(calloc(1, sizeof(CurlJsonPost)));
  if (!p) return nullptr;
  if (!post::setUrls(p, primary, backup)) {
    free(p);
    return nullptr;
  }
  p->postState = CURL_POST_INIT;
  p->resultFd = -1;
  p->connectTimeout = 60;
  p->maxTime = 120;
  p->ReportFlag = flag;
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
  std::atomic<bool> *busy = inFlightMark(flag);
  if (busy && busy->exchange(true)) {
    log("inform of report flag %d still in flight: none started\n", flag);
    return 0;
  }
  char primary[256], backup[256];
  (void)store::getText(MIB_QORBE_SERVER_URL, primary, sizeof primary);
  (void)store::getText(MIB_QORBE_SERVER_BACKUP_URL, backup, sizeof backup);
  CurlJsonPost *p = createCurlJSONPostObject(primary, backup, flag);
  if (!p) {
    if (busy) busy->store(false);
    return -1;
  }
  if (!exchange::startThread(CurlPostJsonThread, p, busy)) {
    p->postState = CURL_POST_THREAD_FAIL;
    CurlPostJsonDone(p);
    return -1;
  }
  return 0;
}

void *CurlPostJsonThread(void *record) {
  auto *p = static_cast<CurlJsonPost *>(record);
  if (!p) return nullptr;
  bool periodic = p->ReportFlag == REPORT_FLAG_PERIODIC;
  int32_t failCount = 0, successCount = 0;
  if (periodic) {
    (void)store::getI32(MIB_QORBE_FAIL_INFORM, failCount);
    (void)store::getI32(MIB_QORBE_SUCCESS_INFORM, successCount);
    p->post_json = createUuidJsonArray();
  } else {
    p->post_json = createInform0JsonObject(p->ReportFlag);
  }
  log("failInform_count = %d successInform_count = %d\n", failCount, successCount);
  exchange::Exchange x{p, periodic ? kPeriodic : kInform0};
  (void)exchange::run(x);
  CurlPostJsonDone(p);
  store::flush();
  return nullptr;
}

void parse_curl_post_results(CurlJsonPost *p, int kind) {
  const char *file = kind == POST_RESULT_INFORM       ? QORBE_INFORM_RESULT_FILE
                     : kind == POST_RESULT_SPEED      ? QORBE_SPEED_RESULT_FILE
                     : kind == POST_RESULT_TRACEROUTE ? QORBE_TRACEROUTE_RESULT_FILE
                                                      : nullptr;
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
  bool read = files::readAll(p->resultFd, kReplyCap, text, &tooLarge);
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
