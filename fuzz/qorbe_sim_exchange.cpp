// What a device posts to the simulator (and the answer a raw step makes),
// read into the dashboard's device view and served back as its JSON.  The
// first byte picks the method and port as the simulator saw them; a NUL
// splits the body from the answer.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "devices.h"
#include "history.h"
#include "message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  static const char *const kMethods[] = {
      "Inform0", "Inform", "GetResponse", "Result", "SpeedRequest", "Download", "?"};
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  qsim::Exchange e;
  e.seq = 1;
  e.time = 1700000000;
  e.server = data[0] & 0x80 ? "backup" : "primary";
  e.status = data[0] & 0x40 ? 500 : 200;
  size_t nul = text.find('\0');
  e.body = text.substr(0, nul);
  e.answer = nul == std::string::npos ? "" : text.substr(nul + 1);
  std::string uuid;
  qsim::describe(e.body, uuid, e.method);
  if (data[0] % 8 < 7) e.method = kMethods[data[0] % 8];
  e.path = "/speedtest/" + qsim::md5Hex(uuid);

  qsim::Devices devices;
  qsim::Exchange first = e;
  first.method = "Inform0";
  devices.add(first, 1e6);  // the device, by its UUID
  devices.add(e, 1e6);      // then as picked: by its digest for the speed-test kinds
  for (const qsim::Device *d : devices.all()) {
    json_object *o = qsim::Devices::detail(*d);
    (void)qsim::text(o);
    json_object_put(o);
  }
  qsim::History history(2, 1u << 20);
  history.add(e);
  (void)qsim::recordLine(e);
  return 0;
}
