// The agent's log: free-text lines on standard error, each written whole so
// that lines of different threads never interleave.
#pragma once

namespace qorbe {

void log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qorbe
