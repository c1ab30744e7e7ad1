/*
 * Builds the soak's fixed schedule from one 30-day table. month() lists the windows of port states
 * and monthEvents() the extra restarts, each as an offset within a month; makeSchedule copies both
 * into every 30-day block of the run, shifted by the block's start, leaves out the certificate
 * window when the run is not HTTPS, and drops or shortens whatever reaches the last day. validate
 * checks the result against the run's length, and windowAt and when look up and print times in the
 * same seconds.
 */
#include "schedule.h"

#include <algorithm>
#include <cstdio>

namespace soak {
namespace {

constexpr int64_t kMinute = 60, kHour = 3600, kDay = 86400;
constexpr int kMonthDays = 30;

// Days count from 0: at(1, 6) is 86400 + 21600 = 108000 seconds.
int64_t at(int day, int hour, int minute = 0) {
  return day * kDay + hour * kHour + minute * kMinute;
}

const Port kUp = Port::up();
const Port kRefused = Port::refused();
Port fault(const char *step) { return Port::fault(step); }

// The malformed reply: a JSON text cut short, as a broken proxy or a server
// stopped mid-write sends it with a 200 status.
constexpr const char *kMalformed = "raw:[ \"device\", { \"Code\": 0, \"RegI";

struct Row {
  int64_t start, length;
  Port primary, backup;
  bool https;
  const char *what;
};

// One month.  Outages of minutes, hours and three days on each port and on
// both; runs of server errors, hung, truncated and malformed answers; an
// expired certificate for a day.  Day 29 stays healthy.
std::vector<Row> month() {
  // Rows are in time order and never overlap; two may touch (day 24 at 12:00), which validate
  // allows because it only rejects an end past the next start.
  return {
      {at(1, 6), 15 * kMinute, kRefused, kUp, false, "primary refused (15 min)"},
      {at(1, 9), 20 * kMinute, kUp, kRefused, false, "backup refused (20 min)"},
      {at(1, 13), 30 * kMinute, kRefused, kRefused, false, "both refused (30 min)"},
      {at(2, 2), 2 * kHour, fault("status:500"), fault("status:500"), false,
       "both answer 500 (2 h)"},
      {at(2, 8), 2 * kHour, fault("html:503"), fault("html:503"), false,
       "both answer 503 with an HTML page (2 h)"},
      {at(2, 14), 1 * kHour, fault("html:503"), kUp, false, "primary answers 503 (1 h)"},
      {at(2, 20), 30 * kMinute, fault("hang"), fault("hang"), false, "both hang (30 min)"},
      {at(3, 3), 1 * kHour, fault("cut"), fault("cut"), false,
       "both cut their replies short (1 h)"},
      {at(3, 9), 1 * kHour, fault(kMalformed), fault(kMalformed), false,
       "both send malformed replies (1 h)"},
      {at(3, 15), 1 * kHour, fault("code:-3"), fault("code:-4"), false,
       "both answer \"try again\" (-3, -4) (1 h)"},
      {at(3, 21), 30 * kMinute, fault("hang"), kUp, false, "primary hangs (30 min)"},
      {at(4, 4), 6 * kHour, kRefused, kUp, false, "primary refused (6 h)"},
      {at(4, 16), 4 * kHour, kUp, kRefused, false, "backup refused (4 h)"},
      {at(5, 2), 3 * kHour, kRefused, kRefused, false, "both refused (3 h)"},
      {at(5, 18), 2 * kHour, fault("status:500"), fault("cut"), false,
       "primary answers 500, backup cuts replies (2 h)"},
      {at(6, 0), 3 * kDay, kRefused, kRefused, false, "both refused (3 days)"},
      {at(10, 0), 3 * kDay, kRefused, kUp, false, "primary refused (3 days)"},
      {at(14, 0), 3 * kDay, kUp, kRefused, false, "backup refused (3 days)"},
      {at(18, 6), 1 * kDay, kUp, kUp, true, "expired certificate on both (1 day)"},
      {at(20, 3), 4 * kHour, fault("html:503"), fault("html:503"), false,
       "both answer 503 with an HTML page (4 h)"},
      {at(21, 1), 1 * kHour, fault("hang"), kRefused, false, "primary hangs, backup refused (1 h)"},
      {at(22, 10), 90 * kMinute, fault(kMalformed), kRefused, false,
       "primary malformed, backup refused (90 min)"},
      {at(23, 0), 12 * kHour, kRefused, kRefused, false, "both refused (12 h)"},
      {at(24, 9), 3 * kHour, fault("status:500"), fault("status:503"), false,
       "primary answers 500, backup 503 (3 h)"},
      {at(24, 12), 3 * kHour, fault("cut"), fault("cut"), false,
       "both cut their replies short (3 h)"},
  };
}

std::vector<Event> monthEvents() {
  return {
      {Event::kRestart, at(1, 18), "server restart"},
      {Event::kRestart, at(5, 12), "server restart"},
      {Event::kRestart, at(9, 12), "server restart"},
      {Event::kRestart, at(20, 12), "server restart"},
      {Event::kRestart, at(20, 12, 1), "server restart again a minute later"},
      {Event::kRestart, at(26, 12), "server restart"},
  };
}

}  // namespace

// A fault step counts as not delivering, so a window blocks informs unless one port is plainly up,
// and always with the expired certificate.
bool Window::blocksInforms() const {
  auto delivers = [](const Port &p) { return p.kind == Port::kUp; };
  return expiredCertificate || (!delivers(primary) && !delivers(backup));
}

Schedule makeSchedule(int days, bool https) {
  Schedule s;
  // This event comes first at 120 s, before any month's restarts, so the events stay in order.
  s.events.push_back({Event::kPhoneApp, 2 * kMinute, "the phone app sets location A"});
  // Everything ends a day before the run does.
  const int64_t last = (days - 1) * kDay;
  // With days = 45, last is 44 days: the second block starts at day 30, its row at day 14 (44) is
  // dropped and its three-day row at day 10 (40 to 43) is kept whole. With days = 1 every window
  // and event is dropped.
  for (int first = 0; first < days; first += kMonthDays) {
    const int64_t base = first * kDay;
    for (const Row &r : month()) {
      if (r.https && !https) continue;
      Window w{base + r.start, r.length, r.primary, r.backup, r.https, r.what};
      if (w.start >= last) continue;
      // With days = 12, last is day 11, so the three-day row from day 10 is cut to one day.
      if (w.end() > last) w.length = last - w.start;
      s.windows.push_back(w);
    }
    for (Event e : monthEvents()) {
      e.at += base;
      if (e.at < last) s.events.push_back(e);
    }
  }
  return s;
}

// Windows are half-open: a window ending at t does not match, and the one starting at t does.
const Window *windowAt(const Schedule &s, int64_t t) {
  for (const Window &w : s.windows)
    if (w.start <= t && t < w.end()) return &w;
  return nullptr;
}

// Windows are checked against the whole run (days * kDay), not against the healthy last day;
// events may share a time but not go backward.
std::string validate(const Schedule &s, int days) {
  const int64_t end = days * kDay;
  for (size_t i = 0; i < s.windows.size(); ++i) {
    const Window &w = s.windows[i];
    if (w.length <= 0 || w.start < 0 || w.end() > end) return "window outside the run: " + w.what;
    if (i > 0 && s.windows[i - 1].end() > w.start)
      return "windows overlap: " + s.windows[i - 1].what + " / " + w.what;
  }
  for (size_t i = 1; i < s.events.size(); ++i)
    if (s.events[i - 1].at > s.events[i].at) return "events out of order: " + s.events[i].what;
  return {};
}

// 108300 seconds is day 1 and 21900 seconds more, printed "1d 06:05".
std::string when(int64_t seconds) {
  char text[48];
  int64_t day = seconds / kDay, rest = seconds % kDay;
  std::snprintf(text, sizeof text, "%lldd %02lld:%02lld", static_cast<long long>(day),
                static_cast<long long>(rest / kHour), static_cast<long long>(rest % kHour / 60));
  return text;
}

}  // namespace soak
