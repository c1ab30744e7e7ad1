// Internal to the library: the GOS assertion.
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
