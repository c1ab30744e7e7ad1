#include "log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace qorbe {

void log(const char *fmt, ...) {
  int saved = errno;
  char small[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  const char *text = small;
  std::unique_ptr<char, decltype(&free)> big(nullptr, free);
  if (static_cast<size_t>(n) >= sizeof small) {
    big.reset(static_cast<char *>(malloc(static_cast<size_t>(n) + 1)));
    if (big) {
      va_start(ap, fmt);
      vsnprintf(big.get(), static_cast<size_t>(n) + 1, fmt, ap);
      va_end(ap);
      text = big.get();
    } else {
      n = sizeof small - 1;
    }
  }
  size_t left = static_cast<size_t>(n);
  while (left > 0) {
    ssize_t w = write(STDERR_FILENO, text, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text += w;
    left -= static_cast<size_t>(w);
  }
  errno = saved;
}

}  // namespace qorbe
