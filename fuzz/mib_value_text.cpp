// mibctl's value parser on any text, for every kind and size of item and
// field: it accepts or refuses, never crashes, and what it accepts prints back
// as a text that parses to the same bytes.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "catalogue.h"
#include "value_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  using namespace mib;
  const Kind kinds[] = {Kind::I8,   Kind::U8,  Kind::I16,   Kind::U16,  Kind::I32, Kind::U32,
                        Kind::Text, Kind::Mac, Kind::Bytes, Kind::Ipv4, Kind::Ipv6};
  const Kind kind = kinds[data[0] % (sizeof kinds / sizeof kinds[0])];
  uint16_t width = 0;
  switch (kind) {
    case Kind::I8:
    case Kind::U8:
      width = 1;
      break;
    case Kind::I16:
    case Kind::U16:
      width = 2;
      break;
    case Kind::I32:
    case Kind::U32:
    case Kind::Ipv4:
      width = 4;
      break;
    case Kind::Mac:
      width = 6;
      break;
    case Kind::Ipv6:
      width = 16;
      break;
    default:
      width = static_cast<uint16_t>(1 + data[0] % 64);
      break;
  }
  std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
  uint8_t out[256];
  std::memset(out, 0xA5, sizeof out);
  if (!parseValue(kind, width, text, out).empty()) return 0;
  const std::string shown = formatValue(kind, width, out);
  uint8_t again[256];
  std::memset(again, 0xA5, sizeof again);
  if (!parseValue(kind, width, shown, again).empty() || std::memcmp(out, again, width) != 0)
    __builtin_trap();
  return 0;
}
