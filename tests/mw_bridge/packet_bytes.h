// Middleware packets built byte by byte, as a peer would send them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mwtest {

using Bytes = std::vector<uint8_t>;

// One type-length-value field; the length is big-endian on the wire.
inline Bytes field(uint8_t type, const std::string &value) {
  Bytes f(3 + value.size());
  f[0] = type;
  f[1] = static_cast<uint8_t>(value.size() >> 8);
  f[2] = static_cast<uint8_t>(value.size());
  for (size_t i = 0; i < value.size(); ++i) f[3 + i] = static_cast<uint8_t>(value[i]);
  return f;
}

inline Bytes packet(uint8_t opcode, const std::vector<Bytes> &fields) {
  Bytes p = {opcode, static_cast<uint8_t>(fields.size())};
  for (const Bytes &f : fields) p.insert(p.end(), f.begin(), f.end());
  return p;
}

}  // namespace mwtest
