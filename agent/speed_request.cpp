// The speed test's first step: ask the speed-test server where to download
// from, retrying with back-off on the two speed-test URLs within the
// diagnostic cycle; then the download and the result post, all on the
// task's own thread.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "clock.h"
#include "diag.h"
#include "exchange.h"
#include "inform.h"
#include "json_qorbe.h"
#include "log.h"
#include "mib.h"
#include "post.h"
#include "safe_file.h"
#include "store_access.h"

namespace {

using namespace qorbe;

// endTime is stamped before the head is parsed. The hook returns true whatever the head held, and
// parse_curl_speed_request_results records the outcome in postState.
bool readAnswer(exchange::Exchange &x, const HttpHead &) {
  x.p->endTime = clock::now();
  parse_curl_speed_request_results(x.p);
  return true;
}

// The answer's body is not kept (curl writes it to its standard output); a
// redirect answers too; anything but a download address is retried.
constexpr exchange::Kind kRequest{
    .files = {.head = QORBE_SPEED_RESULT_HEAD},
    .hooks = {.read = readAnswer},
    .retries = {.bounded = true, .unlessDone = true},
    .redirects = true,
    .lines = {.first = exchange::Line::Full, .retry = exchange::Line::Full},
    .logs = {.function = "CurlQORBESpeedTaskThread",
             .retry = "retry request speed download url, retry="}};

}  // namespace

// Any other status maps to 0, which the parser treats like no usable answer, leaving postState as
// it was.
int qorbe::diag::speedStatus(const HttpHead &head) {
  return head.status == 200 || head.status == 301 || head.status == 302 ? head.status : 0;
}

qorbe::diag::Task qorbe::diag::speedTask{"speed test",
                                         "StartQORBESpeedTaskThread",
                                         MIB_QORBE_SPEED_URL,
                                         MIB_QORBE_SPEED_BACKUP_URL,
                                         CurlQORBESpeedTaskThread,
                                         QORBESpeedDiagnostics.TaskStatus};

extern "C" {

int StartQORBESpeedTaskThread(void) { return diag::start(diag::speedTask); }

// The request body is a one-element array holding the hex MD5 of the text readUuid gives.
json_object *createSpeedRequestJsonObject(CurlJsonPost *) {
  char uuid[64];
  readUuid(uuid);
  log("<%s>\n", __func__);
  Md5 digest = md5(uuid);
  log("\n\n\tMD5:url=%s\n\n", digest.hex);
  json_object *root = json_object_new_array();
  json_object_array_add(root, json_object_new_string(digest.hex));
  log("<%s>:root_jobj=%s\n", __func__, jsonText(root));
  return root;
}

void parse_curl_speed_request_results(CurlJsonPost *p) {
  if (!p) return;
  int fd = files::openRead(QORBE_SPEED_RESULT_HEAD);
  if (fd < 0) {
    log("FAIL: unable to open %s: %s\n", QORBE_SPEED_RESULT_HEAD, std::strerror(errno));
    return;
  }
  log("<%s>\n", __func__);
  std::string text;
  bool tooLarge = false;
  bool read = files::readAll(fd, 64u << 10, text, &tooLarge);
  close(fd);
  // A head that read cleanly but is empty means no answer, so the state is NO_RESULT. A read error
  // changes nothing, while an oversize head is still parsed from its first part.
  if (text.empty() && read) {
    p->postState = CURL_POST_NO_RESULT;
    return;
  }
  if (!read && !tooLarge) {
    log("Open result file failed, give up\n");
    return;
  }
  HttpHead head = parseHead(text);
  int status = diag::speedStatus(head);
  QORBESpeedDiagResult &d = QORBESpeedDiagnostics;
  if (status == 200) {
    // A 200 carries no address, so the download uses the URL the request was posted to. A null url
    // gives an empty pURL, and a long one is cut to fit.
    std::snprintf(d.pURL, sizeof d.pURL, "%s", p->url ? p->url : "");
    log("<%s>receive http 200, no url provided, use QORBE url %s\n", __func__, d.pURL);
    p->postState = CURL_POST_DONE;
  } else if (status == 301 || status == 302) {
    // A redirect without a usable Location (absent, or reported too long by parseHead) is not
    // marked done.
    if (head.location.empty()) {
      if (head.locationTooLong)
        log("<%s>redirect address longer than 255 characters, not used\n", __func__);
      return;
    }
    size_t len = head.location.size();
    // len is at least 1 here because the location is non-empty; the second-to-last byte is read
    // only when len exceeds 1.
    log("url_len=%d,QORBESpeedDiagnostics.pURL[url_len-1]=0x%x,"
        "QORBESpeedDiagnostics.pURL[url_len-2]=0x%x\n",
        static_cast<int>(len), static_cast<unsigned char>(head.location[len - 1]),
        len > 1 ? static_cast<unsigned char>(head.location[len - 2]) : 0u);
    std::snprintf(d.pURL, sizeof d.pURL, "%s", head.location.c_str());
    log("<%s>Get speed redirect url:%s\n", __func__, d.pURL);
    p->postState = CURL_POST_DONE;
  }
}

void *CurlQORBESpeedTaskThread(void *record) {
  auto *p = static_cast<CurlJsonPost *>(record);
  log("<%s>\n", __func__);
  if (!p) return nullptr;
  p->post_json = createSpeedRequestJsonObject(p);
  files::remove(QORBE_SPEED_RESULT_HEAD);
  log("sending speed request\n");
  log("pJSON->post_json:%s\n", jsonText(p->post_json));
  exchange::Exchange x{p, kRequest};
  // Only a successful run goes on to the download and the result post. The task counts as passed
  // when result is 2, and the result exchange reuses p with the request's total.
  if (!exchange::run(x)) {
    diag::count(fail_task, MIB_QORBE_FAIL_TASK, "result task in requesting speed url\n");
  } else {
    log("speed:curl speed request done\n");
    QORBESpeedAxelThread(&QORBESpeedDiagnostics);
    diag::countTask(QORBESpeedDiagnostics.result == 2, QORBESpeedDiagnostics.TaskStatus);
    QORBE_speed_diagnostic_done(p, static_cast<int32_t>(x.total));
  }
  // Reached on both paths, after a failed request as well as after the result post.
  diag::endTask(p, __func__);
  return nullptr;
}

}  // extern "C"
