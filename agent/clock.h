// The agent's one door to time: every sleep, the epoch time and the uptime go
// through here.  The agent uses the system's clocks; a test installs its own
// operations and drives time, so hours of back-off pass in moments.
#pragma once

#include <stdint.h>

namespace qorbe::clock {

struct Ops {
  int32_t (*now)();           // epoch seconds
  uint32_t (*uptime)();       // seconds since boot
  void (*sleepMs)(uint32_t);  // sleeps that long
  // A worker thread is about to start (called by the starting thread) and a
  // worker thread ends (called by it): a controlled clock counts the threads
  // that take part in its time.
  void (*threadBegin)();
  void (*threadEnd)();
};

// Replaces the system's operations (nullptr restores them).
void install(const Ops *ops);

int32_t now();
uint32_t uptime();
void sleep(uint32_t seconds);
void sleepMs(uint32_t ms);
void threadBegin();
void threadEnd();

}  // namespace qorbe::clock
