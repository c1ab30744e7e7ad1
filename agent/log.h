// The agent's log: free-text lines on standard error, each written whole so
// that lines of different threads never interleave.
#pragma once

#include <cstddef>

namespace qorbe {

void log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// While one is alive on a thread, that thread's lines are gathered and
// written together when it ends (or when the gathered text would grow past
// one pipe-atomic write), one write instead of one per line.  The location
// server keeps one over each select pass: a request logs about a dozen lines,
// and on the gateway a write is the dearest thing the server does besides
// the store.  Batches nest; the outermost one writes.
//
// Lines a peer may be waiting to see (the server's account of a connection)
// are written with logFlush() before the server closes that connection.
class LogBatch {
 public:
  LogBatch();
  ~LogBatch();
  LogBatch(const LogBatch &) = delete;
  LogBatch &operator=(const LogBatch &) = delete;
};

// Writes what this thread's batch holds so far; the batch stays open.
void logFlush();

}  // namespace qorbe
