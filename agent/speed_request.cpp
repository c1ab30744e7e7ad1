// The speed test's first step: ask the speed-test server where to download
// from, retrying with back-off on the two speed-test URLs, then run the
// download and post its result.
#include <md5.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "clock.h"
#include "diag.h"
#include "diag_parse.h"
#include "inform.h"
#include "json_qorbe.h"
#include "log.h"
#include "mib.h"
#include "post.h"
#include "safe_file.h"
#include "store_access.h"

namespace {

using namespace qorbe;

// The speed-test record and its two /tmp names serve one task at a time: a
// cycle that finds the previous cycle's speed test still running (a slow
// download or a long post) leaves its own out rather than share them.
std::atomic<bool> gSpeedRunning{false};

void logRequestLine(const CurlJsonPost *p) {
  log("/bin/curl -X POST -H Content-Type: application/json;charset=\"utf-8\" -s --connect-timeout "
      "%d -m %d -d %s %s -D %s\n",
      p->connectTimeout, p->maxTime, jsonText(p->post_json), p->url, QORBE_SPEED_RESULT_HEAD);
}

void *speedTaskMain(void *record) {
  CurlQORBESpeedTaskThread(record);
  gSpeedRunning.store(false);
  return nullptr;
}

}  // namespace

extern "C" {

int StartQORBESpeedTaskThread(void) {
  if (gSpeedRunning.exchange(true)) {
    log("<%s>the speed test of the last cycle is still running; none this cycle\n", __func__);
    diag::count(fail_task, MIB_QORBE_FAIL_TASK, "task fail\n");
    return 0;
  }
  char primary[256], backup[256];
  (void)store::getText(MIB_QORBE_SPEED_URL, primary, sizeof primary);
  (void)store::getText(MIB_QORBE_SPEED_BACKUP_URL, backup, sizeof backup);
  CurlJsonPost *p = createCurlJSONPostObject(primary, backup, REPORT_FLAG_TASK_RESULT);
  if (!p) {
    gSpeedRunning.store(false);
    return -1;
  }
  if (!post::startThread(speedTaskMain, p)) {
    gSpeedRunning.store(false);
    p->postState = CURL_POST_THREAD_FAIL;
    log("<%s>delete pJSON", __func__);
    CurlPostJsonDone(p);
    return -1;
  }
  return 0;
}

json_object *createSpeedRequestJsonObject(CurlJsonPost *) {
  char uuid[64];
  readUuid(uuid);
  log("<%s>\n", __func__);
  MD5_CTX ctx;
  uint8_t digest[MD5_DIGEST_LENGTH];
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const uint8_t *>(uuid), std::strlen(uuid));
  MD5Final(digest, &ctx);
  char md5[33] = {};
  for (int i = 0; i < MD5_DIGEST_LENGTH; ++i) std::snprintf(md5 + 2 * i, 3, "%02x", digest[i]);
  log("\n\n\tMD5:url=%s\n\n", md5);
  json_object *root = json_object_new_array();
  json_object_array_add(root, json_object_new_string(md5));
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
  if (text.empty() && read) {
    p->postState = CURL_POST_NO_RESULT;
    return;
  }
  if (!read && !tooLarge) {
    log("Open result file failed, give up\n");
    return;
  }
  diag::SpeedHead head = diag::parseSpeedHead(text);
  QORBESpeedDiagResult &d = QORBESpeedDiagnostics;
  if (head.status == 200) {
    std::snprintf(d.pURL, sizeof d.pURL, "%s", p->url ? p->url : "");
    log("<%s>receive http 200, no url provided, use QORBE url %s\n", __func__, d.pURL);
    p->postState = CURL_POST_DONE;
  } else if (head.status == 301 || head.status == 302) {
    if (head.location.empty()) {
      if (head.locationTooLong)
        log("<%s>redirect address longer than 255 characters, not used\n", __func__);
      return;
    }
    size_t len = head.location.size();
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
  logRequestLine(p);
  int status = post::runCurl(p, nullptr, QORBE_SPEED_RESULT_HEAD);

  int attempt = 1;
  int64_t total = 0;  // 64 bits: the sum of waits never wraps, whatever the cycle
  for (;;) {
    if (status != 0) {
      p->postState = CURL_POST_CURL_FAIL;
    } else {
      (void)files::waitFor(QORBE_SPEED_RESULT_HEAD, p->startTime);
      p->endTime = clock::now();
      parse_curl_speed_request_results(p);
    }
    files::remove(QORBE_SPEED_RESULT_HEAD);
    if (p->postState == CURL_POST_DONE) {
      log("speed:curl speed request done\n");
      QORBESpeedAxelThread(&QORBESpeedDiagnostics);
      if (QORBESpeedDiagnostics.result == 2) {
        diag::count(success_task, MIB_QORBE_SUCCESS_TASK, "task success\n");
      } else {
        QORBESpeedDiagnostics.TaskStatus = 2;
        diag::count(fail_task, MIB_QORBE_FAIL_TASK, "task fail\n");
      }
      QORBE_speed_diagnostic_done(p, static_cast<int32_t>(total));
      break;
    }
    int32_t wait = post::backoffWait(attempt);
    total += wait;
    if (qorbe_diag_cycle < total) {
      diag::count(fail_task, MIB_QORBE_FAIL_TASK, "result task in requesting speed url\n");
      break;
    }
    log("%s: wait time %d, total %d, curtime %d\n", __func__, wait, static_cast<int32_t>(total),
        clock::now());
    clock::sleep(static_cast<uint32_t>(wait));
    post::switchUrl(p);
    log("retry request speed download url, retry=%d\n", attempt);
    logRequestLine(p);
    files::remove(QORBE_SPEED_RESULT_HEAD);
    status = post::runCurl(p, nullptr, QORBE_SPEED_RESULT_HEAD);
    ++attempt;
  }
  store::flush();
  log("<%s>delete pJSON\n", __func__);
  CurlPostJsonDone(p);
  return nullptr;
}

}  // extern "C"
