/*
 * Formats each line with vsnprintf, then either writes it straight to standard error or appends it
 * to a thread-local PIPE_BUF buffer. That buffer is written out when the outermost LogBatch on the
 * thread ends or when the next line would not fit.
 */
#include "log.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qorbe {
namespace {

void writeAll(const char *text, size_t left) {
  while (left > 0) {
    ssize_t w = write(STDERR_FILENO, text, left);
    // A write interrupted by a signal is retried; short writes loop until everything is written;
    // any other error drops the rest.
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text += w;
    left -= static_cast<size_t>(w);
  }
}

// One thread's gathered lines.  PIPE_BUF bytes at most, so that a batch still
// reaches a pipe in one piece, never interleaved with other threads' lines.
struct Batch {
  unsigned depth = 0;
  size_t used = 0;
  char text[PIPE_BUF];

  void flush() {
    writeAll(text, used);
    used = 0;
  }
};

thread_local Batch tBatch;

}  // namespace

LogBatch::LogBatch() { ++tBatch.depth; }

LogBatch::~LogBatch() {
  if (--tBatch.depth == 0) logFlush();
}

void logFlush() {
  if (tBatch.used == 0) return;
  // errno is kept so that logging never changes what the caller sees.
  int saved = errno;
  tBatch.flush();
  errno = saved;
}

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
  // A return of 1024 or more means the text was truncated; the text is formatted again into an
  // exact-size heap buffer. If the allocation fails, the first 1023 characters are logged.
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
  const size_t len = static_cast<size_t>(n);
  Batch &batch = tBatch;
  if (batch.depth == 0) {
    writeAll(text, len);
  } else {
    // Flushing first keeps each write within PIPE_BUF; a single line longer than PIPE_BUF bypasses
    // the batch.
    if (batch.used + len > sizeof batch.text) batch.flush();
    if (len > sizeof batch.text) {
      writeAll(text, len);
    } else {
      std::memcpy(batch.text + batch.used, text, len);
      batch.used += len;
    }
  }
  errno = saved;
}

}  // namespace qorbe
