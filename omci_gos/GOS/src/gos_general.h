// Internal to the library: the GOS assertion and the byte helpers behind the
// byte-order functions.
#pragma once

#include <stdint.h>

// Reports a broken precondition of the calling program and ends the process:
// one line naming the condition, the source file, the line and the process id
// on standard output, then abort().
#define GOS_ASSERT(cond)                                     \
  do {                                                       \
    if (!(cond)) gos_assert_fail(#cond, __FILE__, __LINE__); \
  } while (0)

// The same, where the condition must be evaluated in a form that cannot wrap
// but is reported in its plain words.
#define GOS_ASSERT_TEXT(ok, text)                         \
  do {                                                    \
    if (!(ok)) gos_assert_fail(text, __FILE__, __LINE__); \
  } while (0)

[[noreturn]] void gos_assert_fail(const char *cond, const char *file, int line);

namespace gos {

inline uint32_t load_be32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

inline void store_be32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace gos
