// Middleware packets built byte by byte, as a peer would send them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mwtest {

using Bytes = std::vector<uint8_t>;

// One type-length-value field; the length is big-endian on the wire.
inline Bytes field(uint8_t type, const std::string &value) {
  // Put together as a string: GCC 12 sees phantom overflows in a vector that
  // is filled in place.
  std::string f{static_cast<char>(type), static_cast<char>(value.size() >> 8),
                static_cast<char>(value.size())};
  f += value;
  return Bytes(f.begin(), f.end());
}

inline Bytes packet(uint8_t opcode, const std::vector<Bytes> &fields) {
  Bytes p = {opcode, static_cast<uint8_t>(fields.size())};
  for (const Bytes &f : fields) p.insert(p.end(), f.begin(), f.end());
  return p;
}

}  // namespace mwtest
