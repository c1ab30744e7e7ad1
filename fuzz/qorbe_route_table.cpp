// The kernel routing table text (/proc/net/route) as the interface report
// reads it.
#include <stddef.h>
#include <stdint.h>

#include <string_view>

#include "route_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qorbe::route::Table t =
      qorbe::route::parse(std::string_view(reinterpret_cast<const char *>(data), size));
  for (const qorbe::route::Route &r : t.routes) {
    if (r.iface.size() > 15 || !(r.flags & 1u)) __builtin_trap();
    (void)qorbe::route::dotted(r.dest);
    (void)qorbe::route::flagLetters(r.flags);
  }
  return 0;
}
