// The PoE controller stand-in's state file, as another process may have
// left it: whatever decodes must encode back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "poe_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  poe::Settings s;
  if (!poe::decode(data, size, s)) return 0;
  uint8_t again[poe::kStateSize];
  poe::encode(s, again);
  if (std::memcmp(again, data, poe::kStateSize) != 0) std::abort();
  (void)poe::measure(s);
  return 0;
}
