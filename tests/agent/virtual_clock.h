// A controlled clock for the agent's clock seam.
//
// Threads that take part in controlled time are counted: the agent's worker
// threads announce themselves through the seam, and a test's loop thread
// joins by hand.  Time stands still while any of them runs; once every one
// of them sleeps, time jumps to the earliest wake-up.  So a post that backs
// off for an hour wakes at once, and the order of events is the order the
// agent would see with a real clock, however fast or slow the host is.
//
// A test bounds how far time may run with setLimit and then waits, in real
// time, until the agent has settled: every participant asleep past the limit,
// or none left.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace qtest {

class VirtualClock {
 public:
  // How long (real time) a test waits for the agent to settle: long enough
  // for a loaded machine or a sanitizer build, never waited out by a pass.
  static constexpr std::chrono::milliseconds kBound = std::chrono::minutes(5);

  struct Sleep {
    int thread;       // small number of the sleeping thread, in order of first sleep
    int64_t startMs;  // virtual epoch milliseconds
    int64_t ms;
  };

  // Installs the clock in the agent, standing at epochSeconds until a test
  // lets it run (once per process; never destroyed, so
  // detached threads may still sleep on it while the process exits).
  static VirtualClock &install(int64_t epochSeconds, uint32_t uptimeSeconds);
  static VirtualClock &get();

  int32_t now();
  uint32_t uptime();
  int64_t nowMs();
  void setUptime(uint32_t seconds);
  // Sets the time as a clock being set would (sleepers whose wake-up has
  // passed wake).
  void jumpTo(int64_t epochSeconds);

  // Test side.
  void join();   // the calling thread takes part from now on
  void leave();  // ... and no longer
  void setLimit(int64_t epochSeconds);
  // Lets time run up to epochSeconds and waits until the agent settles
  // there; false when it does not within the real-time bound.
  bool runUntil(int64_t epochSeconds, std::chrono::milliseconds bound = kBound);
  // Waits until no participant is left (every worker ended); time runs
  // freely up to the limit meanwhile.
  bool waitIdle(std::chrono::milliseconds bound = kBound);
  // Waits until every participant sleeps (time stopped at the limit).
  bool waitSettled(std::chrono::milliseconds bound = kBound);
  std::vector<Sleep> sleeps();
  int participants();

  // Agent side, through the seam.
  void sleepMs(uint32_t ms);
  void threadBegin();
  void threadEnd();

 private:
  VirtualClock(int64_t epochSeconds, uint32_t uptimeSeconds);
  int asleepLocked() const;
  bool settledLocked() const;
  void advanceLocked();

  std::mutex mu_;
  std::condition_variable cv_;
  int64_t nowMs_;
  int64_t bootMs_;
  int64_t limitMs_;  // time stands at its start until a test lets it run
  int participants_ = 0;
  std::multiset<int64_t> wakes_;
  std::vector<Sleep> history_;
  std::map<std::thread::id, int> threadNumbers_;
};

}  // namespace qtest
