// The download itself: the outside download tool (/bin/axel) run against the
// download URL, its result file read into the speed-test record, and the
// "SiteSpeedResult" message made from the record.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clock.h"
#include "diag.h"
#include "diag_parse.h"
#include "json_qorbe.h"
#include "log.h"
#include "mib.h"
#include "safe_file.h"

namespace {

using namespace qorbe;

constexpr const char *kHostSpeedUp = "/proc/HostSpeedUP";
constexpr size_t kResultCap = 64u << 10;  // the tool's file is a few hundred bytes

// The kernel's host speed-up switch exists on the gateway only; where it is
// absent there is nothing to switch.
void hostSpeedUp(bool on) {
  if (!files::exists(kHostSpeedUp)) return;
  (void)va_cmd("/bin/sh", 2, 1, "-c",
               on ? "echo 1 > /proc/HostSpeedUP" : "echo 0 > /proc/HostSpeedUP");
}

// A real sample cut to a signed 32-bit integer (saturating, never undefined).
int32_t toInt32(double v) {
  if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

}  // namespace

extern "C" {

QORBESpeedDiagResult QORBESpeedDiagnostics;

void ResetQORBESpeedDiagResultValues(QORBESpeedDiagResult *d) {
  log("<%s>\n", __func__);
  if (!d) return;
  d->result = 0;
  d->ErrorCode = 0;
  d->ErrorDetail = 0;
  d->num_of_connections = 0;
  d->max_sampled = 0;
  std::memset(d->host, 0, sizeof d->host);
  free(d->samples_first);
  free(d->samples_speed);
  d->samples_first = nullptr;
  d->samples_speed = nullptr;
}

int QORBESpeedAxelThread(QORBESpeedDiagResult *d) {
  if (!d) return 0;
  log("<%s>begin\n", __func__);
  ResetQORBESpeedDiagResultValues(d);
  files::remove(QORBE_AXEL_RESULT_FILE);
  hostSpeedUp(true);
  log("<%s:%d>/bin/axel -n 4 -z -q -o /tmp -t %s %s\n", __func__, __LINE__, "0", d->pURL);
  // The tool's argument vector, never a shell; the URL begins with http://
  // (the speed request accepts nothing else), so it cannot pass for an option.
  char url[sizeof d->pURL];
  std::memcpy(url, d->pURL, sizeof url);
  url[sizeof url - 1] = 0;
  (void)va_cmd("/bin/axel", 9, 0, "-n", "4", "-z", "-q", "-o", "/tmp", "-t", "0", url);
  for (int slept = 0; !files::exists(QORBE_AXEL_RESULT_FILE);) {
    clock::sleep(1);
    log(".");
    if (++slept >= 60) {
      std::printf("Max sampled count reached\n");
      std::fflush(stdout);
      break;
    }
  }
  // Ends the tool however far it got; the platform reaps its own children,
  // so the tool never stays behind as a zombie.
  (void)va_cmd("/bin/killall", 1, 1, "axel");
  QORBE_parse_axel_results(d);
  hostSpeedUp(false);
  log("<%s>end\n", __func__);
  return 0;
}

void QORBE_parse_axel_results(QORBESpeedDiagResult *d) {
  if (!d) return;
  log("<%s>begin\n", __func__);
  std::string text;
  if (files::readOutput(QORBE_AXEL_RESULT_FILE, kResultCap, "<QORBE_parse_axel_results>:", false,
                        text) != 0) {
    d->result = 6;
    d->ErrorCode = 2;
    d->ErrorDetail = 1;
    d->TaskStatus = 2;
    return;
  }
  diag::parseAxelResult(text, *d);
  log("<%s>end\n", __func__);
}

json_object *create_speed_result_Json_object(QORBESpeedDiagResult *d) {
  if (!d) return nullptr;
  log("creating speed result Json object\n");
  log("download complete, with %d samples\n", d->max_sampled);
  json_object *table = json_object_new_array();
  for (int i = 0; i < d->max_sampled && d->samples_speed; ++i)
    json_object_array_add(table, json_object_new_int(toInt32(d->samples_speed[i])));
  json_object *body = json_object_new_object();
  addString(body, "DestUrl", d->pURL);
  addString(body, "DestIP", d->host);
  addInt(body, "Threads", d->num_of_connections);
  json_object_object_add(body, "SpeedTable", table);
  if (d->result != 2) {
    log("download fail, error code=%d.%d\n", d->ErrorCode, d->ErrorDetail);
    json_object_object_add(body, "Error", diag::errorObject(d->ErrorCode, d->ErrorDetail));
  } else {
    json_object_object_add(body, "Error", nullptr);
  }
  return diag::resultMessage("QORBE.SiteSpeed", d->TaskStatus, "SiteSpeedResult", body);
}

}  // extern "C"
