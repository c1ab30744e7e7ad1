// The agent's scheduler: what main loads at start and what each pass of its
// once-a-second loop does.
#pragma once

#include <stdint.h>

namespace qorbe::loop {

// The loop's own state (the process-wide values it loads live in diag.h and
// post.h).
struct State {
  int32_t locationA = 0;
  int32_t locationB = 0;
  int32_t lastTaskTime = 0;
  int32_t informInterval = 0;
  uint32_t appClientTimeout = 0;
  char uuid[64] = {};
  char regId[64] = {};
  bool unregistered = true;
  bool systemUpPending = true;
  bool appTimeoutPending = true;
  bool informHeld = false;  // an inform came due while the last one was in flight
};

// Before this epoch second (1978-07-04 21:24:16 UTC) the clock counts as not
// set yet, and the loop does nothing but sleep.
constexpr int32_t kClockSet = 268435456;

// Loads the process-wide values and the loop state from the store.
void start(State &s);

// One pass of the loop, its final 1-second sleep included.
void pass(State &s);

// Makes the device UUID and the two speed-test URLs and stores them.
void makeIdentity(State &s);

}  // namespace qorbe::loop
