// The soak's scripted month: what the servers do when, the same on every run.
//
// A month is 30 days of windows, each setting the two management ports
// (primary, backup) to a state for a while: up, refusing connections, or
// answering every message with a fault step of the simulator (500, 503 with
// an HTML page, hung, truncated, malformed, "try again").  Between windows
// both ports are up.  Every change of the servers' state is a restart of the
// simulator (a server restart, as the agent sees it), and there are restarts
// of their own besides.  The phone app sets location A at the start.  Longer
// runs repeat the month; a run ends with at least its last day healthy, so
// every exchange has ended when the counts are compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace soak {

// What one management port does.
struct Port {
  enum Kind { kUp, kRefused, kFault } kind = kUp;
  std::string step;  // kFault: the simulator's fault step (status:500, html:503, hang, cut, ...)

  static Port up() { return {}; }
  static Port refused() { return {kRefused, {}}; }
  static Port fault(std::string s) { return {kFault, std::move(s)}; }
  bool operator==(const Port &) const = default;
};

struct Window {
  int64_t start = 0;  // seconds from the start of the run
  int64_t length = 0;
  Port primary, backup;
  bool expiredCertificate = false;  // both ports serve an expired certificate
  std::string what;                 // for the report
  int64_t end() const { return start + length; }
  // Whether a periodic inform can be delivered at all while it lasts.
  bool blocksInforms() const;
};

struct Event {
  enum Kind { kPhoneApp, kRestart } kind;
  int64_t at = 0;  // seconds from the start of the run
  std::string what;
};

struct Schedule {
  std::vector<Window> windows;  // in time order, never overlapping
  std::vector<Event> events;    // in time order
};

// The schedule of a run of `days` days: the month, repeated and cut so that
// the last day stays healthy; windows that need HTTPS are left out unless
// `https`.
Schedule makeSchedule(int days, bool https);

// The window in force at `at` seconds, or nullptr.
const Window *windowAt(const Schedule &s, int64_t at);

// Checks the schedule's own rules (order, no overlap, inside the run);
// an empty text when it holds, else what is wrong.
std::string validate(const Schedule &s, int days);

// "3d 04:05" for a time in seconds from the start.
std::string when(int64_t seconds);

}  // namespace soak
