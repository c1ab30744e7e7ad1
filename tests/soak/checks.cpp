/*
 * Judges a soak run by setting what the agent's programs did (curl and traceroute runs) against
 * what the simulated servers recorded (arrivals), the store's counter deltas, the fault schedule
 * and resource samples. judge and failureName interpret the step a server played, with optional
 * "slow:MS:" delays in front, as delivered, failed or unknown, and name the failure. checkCounts
 * tallies management messages by method from both sides and compares them with the store counters.
 * checkInformsKeepComing checks recovery after outages and the gaps between deliveries, while
 * checkCertificates and checkSamples cover expired-certificate windows and resource bounds. Each
 * check returns a Verdict: an ok flag plus report lines built with format.
 */
#include "checks.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>

namespace soak {
namespace {

// The integer after `prefix` in `text`, when all of the rest is one.
bool numberAfter(const std::string &text, size_t prefix, long &out) {
  // from_chars must consume at least one character and stop exactly at the end, so "12x" or an
  // empty tail fails. A leading '-' is accepted, so "code:-3" with prefix 5 gives -3.
  const char *begin = text.data() + prefix, *end = text.data() + text.size();
  auto [p, ec] = std::from_chars(begin, end, out);
  return ec == std::errc() && p == end && p != begin;
}

// Takes the "slow:MS:" prefixes off a step, adding up their delays.
std::string withoutDelay(const std::string &step, long &delayMs) {
  // Example: "slow:300:slow:200:status:200" gives delayMs 500 and returns "status:200". A
  // malformed prefix such as "slow:x:" ends the loop and is returned as it stands, keeping the
  // delay summed so far.
  std::string s = step;
  delayMs = 0;
  while (s.rfind("slow:", 0) == 0) {
    // Searching from index 5 skips the colon inside "slow:" and finds the one that ends the
    // number.
    size_t colon = s.find(':', 5);
    long ms = 0;
    if (colon == std::string::npos || !numberAfter(s.substr(0, colon), 5, ms)) return s;
    delayMs += ms;
    s = s.substr(colon + 1);
  }
  return s;
}

bool is2xx(long status) { return status >= 200 && status < 300; }

// runs, unfinished and the curl-side failures come from the agent's runs; arrived, delivered,
// unknown and the judged failures come from the servers' record. Both sides share the failed map.
struct Tally {
  int64_t runs = 0;        // attempts made (curl runs)
  int64_t arrived = 0;     // of them, seen by the simulator
  int64_t unfinished = 0;  // runs that had not ended
  int64_t delivered = 0;
  int64_t unknown = 0;
  std::map<std::string, int64_t> failed;  // by reason
  int64_t failedTotal() const {
    int64_t n = 0;
    for (const auto &[reason, count] : failed) n += count;
    return n;
  }
};

// Produces text like "cut short 1, hung 3", in the map's alphabetical order, or "none" when
// nothing failed.
std::string reasons(const Tally &t) {
  std::string out;
  for (const auto &[reason, count] : t.failed)
    out += (out.empty() ? "" : ", ") + reason + " " + std::to_string(count);
  return out.empty() ? "none" : out;
}

bool isManagement(int port, const Params &p) {
  return port == p.primaryPort || port == p.backupPort;
}

// The caller's lines come first, then one comparison line marked "<- differs" when the store
// counter and the expected count disagree.
Verdict equal(const char *name, const char *item, int64_t counted, int64_t expected,
              std::vector<std::string> lines) {
  Verdict v{name, counted == expected, std::move(lines)};
  v.lines.push_back(format("store %s %lld, expected %lld%s", item, static_cast<long long>(counted),
                           static_cast<long long>(expected),
                           counted == expected ? "" : "  <- differs"));
  return v;
}

}  // namespace

// vsnprintf cuts any output longer than 511 characters and always ends it with a NUL, so the
// returned text is at most 511 characters.
std::string format(const char *f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// The order matters. A delay of hangMs or more fails even when the remaining step is "status:200",
// and "status:N" or "html:N" then depend only on N. Steps that let the server answer normally
// depend on the real HTTP status. Example: "slow:100:status:503" with hangMs 1000 gives kFailed.
Outcome judge(const std::string &step, int status, int hangMs) {
  long delay = 0;
  std::string s = withoutDelay(step, delay);
  if (delay >= hangMs || s == "hang" || s == "cut" || s.rfind("raw:", 0) == 0)
    return Outcome::kFailed;
  long n = 0;
  if ((s.rfind("status:", 0) == 0 && numberAfter(s, 7, n)) ||
      (s.rfind("html:", 0) == 0 && numberAfter(s, 5, n)))
    return is2xx(n) ? Outcome::kDelivered : Outcome::kFailed;
  if (s.rfind("code:", 0) == 0 && numberAfter(s, 5, n))
    return n == -3 || n == -4 ? Outcome::kFailed : Outcome::kUnknown;
  if (s == "auto" || s == "empty" || s.rfind("register:", 0) == 0)
    return is2xx(status) ? Outcome::kDelivered : Outcome::kUnknown;
  return Outcome::kUnknown;
}

// Names the reason for the same steps judge fails. Examples: "html:500" becomes "500 page" and
// "status:404" becomes "404"; any other step is returned with its delays stripped.
std::string failureName(const std::string &step, int hangMs) {
  long delay = 0;
  std::string s = withoutDelay(step, delay);
  if (delay >= hangMs || s == "hang") return "hung";
  if (s == "cut") return "cut short";
  if (s.rfind("raw:", 0) == 0) return "malformed";
  if (s.rfind("html:", 0) == 0) return s.substr(5) + " page";
  if (s.rfind("status:", 0) == 0) return s.substr(7);
  if (s.rfind("code:", 0) == 0) return "try again";
  return s;
}

// These are curl exit statuses after which the request cannot have reached the server, so no
// arrival is expected for it.
bool neverArrived(int status) {
  switch (status) {
    case 6:   // host not resolved
    case 7:   // could not connect (refused)
    case 35:  // TLS handshake failed
    case 51:  // peer's certificate or fingerprint not accepted
    case 53:
    case 54:
    case 58:  // client certificate problem
    case 59:
    case 60:  // peer certificate cannot be authenticated (expired, unknown CA, wrong host)
    case 77:  // CA file problem
    case 83:
    case 90:
    case 91:
      return true;
    default:
      return false;
  }
}

// The delay doubles from 10: n=1 gives 10, n=2 gives 20 and n=9 gives 2560. Every n of 10 or more
// gives 5120, and n below 1 gives 0.
int64_t backoff(int n) { return n < 1 ? 0 : n <= 9 ? int64_t{10} << (n - 1) : 5120; }

std::vector<Verdict> checkCounts(const std::vector<Run> &runs, const std::vector<Arrival> &arrivals,
                                 const Counters &delta, const Params &p) {
  std::map<std::string, Tally> byMethod;  // management messages by method
  struct Result {
    int64_t attempts = 0, firstMs = 0;
    int taskStatus = -1;
    bool delivered = false;
  };
  // Keyed by the message's key, so all retries of one result fold into one entry.
  std::map<std::string, Result> results;
  int64_t speedTasks = 0, speedRetries = 0, traceroutes = 0;

  for (const Run &r : runs) {
    if (r.program() == "traceroute") ++traceroutes;
    if (r.program() != "curl") continue;
    int port = portOf(r.url());
    if (port == p.speedPort) ++speedTasks;
    if (port == p.speedBackupPort) ++speedRetries;
    if (!isManagement(port, p)) continue;
    Message m = readMessage(r.body());
    Tally &t = byMethod[m.method];
    ++t.runs;
    // A negative status means the run never ended. A never-arrived status is filed under "refused"
    // or "curl N", names the record check below subtracts again.
    if (r.status < 0) {
      ++t.unfinished;
    } else if (neverArrived(r.status)) {
      ++t.failed[r.status == 7 ? "refused" : "curl " + std::to_string(r.status)];
    }
    if (m.method == "Result") {
      Result &res = results[m.key()];
      // firstMs keeps the start of the first attempt, while taskStatus ends up holding the last
      // attempt's value.
      if (res.attempts++ == 0) res.firstMs = r.startMs;
      res.taskStatus = m.taskStatus;
    }
  }
  for (const Arrival &a : arrivals) {
    // Arrivals at any other server, such as the speed-test ones, take no part in the management
    // tallies.
    if (a.server != "primary" && a.server != "backup") continue;
    Tally &t = byMethod[a.message.method];
    ++t.arrived;
    switch (judge(a.step, a.status, p.hangMs)) {
      case Outcome::kDelivered:
        ++t.delivered;
        if (a.message.method == "Result") results[a.message.key()].delivered = true;
        break;
      case Outcome::kFailed:
        ++t.failed[failureName(a.step, p.hangMs)];
        break;
      case Outcome::kUnknown:
        ++t.unknown;
        break;
    }
  }

  std::vector<Verdict> out;

  // The harness first: every curl run that reached a management port is in
  // the record, and nothing else is.
  Verdict seen{"every attempt that reached the servers is in their record", true, {}};
  for (const auto &[method, t] : byMethod) {
    int64_t unseen = 0;
    for (const auto &[reason, count] : t.failed)
      if (reason == "refused" || reason.rfind("curl ", 0) == 0) unseen += count;
    // Example: 10 runs, 1 unfinished and 2 refused leave 7 that must appear in the record. Any
    // unfinished run or unjudgeable answer also fails the check.
    int64_t reached = t.runs - t.unfinished - unseen;
    bool ok = reached == t.arrived && t.unfinished == 0 && t.unknown == 0;
    seen.ok = seen.ok && ok;
    seen.lines.push_back(
        format("%-12s %6lld attempts, %6lld never arrived, %6lld in the record%s%s%s",
               method.c_str(), static_cast<long long>(t.runs), static_cast<long long>(unseen),
               static_cast<long long>(t.arrived), t.unfinished ? " (some never ended)" : "",
               t.unknown ? " (answers the soak cannot judge)" : "", ok ? "" : "  <- differs"));
  }
  // curl gives up (28) only on answers the simulator held back; anything
  // more means curl's fast clock ran out on an ordinary answer: a machine
  // too loaded for it, not a fault of the agent.
  int64_t gaveUp = 0, held = 0;
  // Status 28 is curl's timeout. Each one on a management port must be matched by an answer the
  // simulator held back ("hung").
  for (const Run &r : runs)
    if (r.program() == "curl" && isManagement(portOf(r.url()), p) && r.status == 28) ++gaveUp;
  for (const auto &[method, t] : byMethod) {
    auto hung = t.failed.find("hung");
    if (hung != t.failed.end()) held += hung->second;
  }
  if (gaveUp > held) {
    seen.ok = false;
    seen.lines.push_back(
        format("curl gave up on %lld answers, the simulator held back only %lld: "
               "answers came too late for curl's fast clock",
               static_cast<long long>(gaveUp), static_cast<long long>(held)));
  }
  out.push_back(seen);

  // operator[] inserts an empty Tally when no Inform was seen, so the counts below are then zero
  // instead of missing.
  const Tally &inf = byMethod["Inform"];
  std::vector<std::string> informLines{
      format("%lld attempts: %lld delivered, %lld failed (%s)", static_cast<long long>(inf.runs),
             static_cast<long long>(inf.delivered), static_cast<long long>(inf.failedTotal()),
             reasons(inf).c_str())};
  out.push_back(equal("periodic informs delivered are counted once", "MIB_QORBE_SUCCESS_INFORM",
                      delta.successInform, inf.delivered, informLines));
  // Every attempt not judged delivered is expected in the fail counter, including unknown and
  // unfinished ones.
  out.push_back(equal("periodic inform attempts that failed are counted once",
                      "MIB_QORBE_FAIL_INFORM", delta.failInform, inf.runs - inf.delivered, {}));

  int64_t delivered = 0, failed = 0, pending = 0, okTasks = 0;
  // A result first posted within the last cycle before the end may still be retrying, so it counts
  // as pending rather than failed.
  const int64_t lateMs = (p.endEpoch - p.cycle) * 1000;
  for (const auto &[key, r] : results) {
    // Any task status other than 2 counts as a task that succeeded.
    if (r.taskStatus != 2) ++okTasks;
    if (r.delivered)
      ++delivered;
    else if (r.firstMs >= lateMs)
      ++pending;
    else
      ++failed;
  }
  const Tally &res = byMethod["Result"];
  std::vector<std::string> resultLines{
      format(
          "%zu results posted in %lld attempts: %lld delivered, %lld never delivered, %lld still "
          "being posted at the end",
          results.size(), static_cast<long long>(res.runs), static_cast<long long>(delivered),
          static_cast<long long>(failed), static_cast<long long>(pending)),
      format("attempts that failed: %s", reasons(res).c_str())};
  out.push_back(equal("each result is counted once as delivered", "MIB_QORBE_SUCCESS_RESULT",
                      delta.successResult, delivered, resultLines));
  out.push_back(equal("each result never delivered is counted once as failed",
                      "MIB_QORBE_FAIL_RESULT", delta.failResult, failed, {}));

  std::vector<std::string> taskLines{format(
      "%lld speed tests (%lld speed requests retried), %lld traceroutes; %lld results report "
      "a task that succeeded",
      static_cast<long long>(speedTasks), static_cast<long long>(speedRetries),
      static_cast<long long>(traceroutes), static_cast<long long>(okTasks))};
  out.push_back(equal("tasks that succeeded are counted once", "MIB_QORBE_SUCCESS_TASK",
                      delta.successTask, okTasks, taskLines));
  // Runs to the speed backup port are retries and are left out. Every task is one speed-test run
  // to speedPort or one traceroute.
  out.push_back(equal("every task is counted once", "MIB_QORBE_SUCCESS_TASK + _FAIL_TASK",
                      delta.successTask + delta.failTask, speedTasks + traceroutes, {}));
  return out;
}

Verdict checkInformsKeepComing(const std::vector<Run> &runs, const std::vector<Arrival> &arrivals,
                               const Schedule &s, const Params &p) {
  // Informs must come back after each outage within interval plus back-off plus slack, and
  // elsewhere must arrive no more than interval plus slack apart.
  Verdict v{"no periodic inform missing", true, {}};
  std::vector<double> delivered;  // epoch seconds
  for (const Arrival &a : arrivals)
    if ((a.server == "primary" || a.server == "backup") && a.message.method == "Inform" &&
        judge(a.step, a.status, p.hangMs) == Outcome::kDelivered)
      delivered.push_back(a.time);
  std::sort(delivered.begin(), delivered.end());
  std::vector<double> attempts;
  for (const Run &r : runs)
    if (r.program() == "curl" && isManagement(portOf(r.url()), p) &&
        readMessage(r.body()).method == "Inform")
      attempts.push_back(static_cast<double>(r.startMs) / 1000.0);
  std::sort(attempts.begin(), attempts.end());
  if (delivered.empty()) {
    v.ok = false;
    v.lines.push_back("no periodic inform was ever delivered");
    return v;
  }

  // After each outage of informs (windows that stop them, one straight
  // after the other counting as one): the first delivery.
  std::vector<Window> outages;
  // Overlapping or touching windows merge. Example: [100, 150) followed by a window starting at
  // 140 with length 30 becomes start 100, length 70.
  for (const Window &w : s.windows) {
    if (!w.blocksInforms()) continue;
    if (!outages.empty() && outages.back().end() >= w.start) {
      outages.back().length = std::max(outages.back().end(), w.end()) - outages.back().start;
      outages.back().what += ", then " + w.what;
    } else {
      outages.push_back(w);
    }
  }
  int recovered = 0;
  double worstLate = -1e18;
  for (const Window &w : outages) {
    const double end = static_cast<double>(p.startEpoch + w.end());
    auto last = std::lower_bound(delivered.begin(), delivered.end(),
                                 static_cast<double>(p.startEpoch + w.start));
    // `before` is the last delivery before the window starts, or 0 when there is none, so every
    // earlier attempt then counts as failed.
    double before = last == delivered.begin() ? 0 : *(last - 1);
    // The attempts since the last delivery before the window: the retry
    // they have reached sets the back-off in force when it ends.
    int failedSince = static_cast<int>(std::lower_bound(attempts.begin(), attempts.end(), end) -
                                       std::upper_bound(attempts.begin(), attempts.end(), before));
    int64_t inForce = std::min<int64_t>(backoff(failedSince), 5120);
    auto next = std::lower_bound(delivered.begin(), delivered.end(), end);
    // Example: interval 300, four failed attempts (back-off 80) and slack 30 require a delivery
    // within 410 s of the window's end.
    const double bound = end + static_cast<double>(p.interval + inForce + p.slack);
    if (next == delivered.end() || *next > bound) {
      v.ok = false;
      v.lines.push_back(format(
          "after \"%s\" (ended %s): %s; due by +%llds (interval %llds + back-off %llds + %llds)",
          w.what.c_str(), when(w.end()).c_str(),
          next == delivered.end() ? "no periodic inform delivered again"
                                  : format("first delivered at +%.0fs", *next - end).c_str(),
          static_cast<long long>(p.interval + inForce + p.slack),
          static_cast<long long>(p.interval), static_cast<long long>(inForce),
          static_cast<long long>(p.slack)));
      continue;
    }
    ++recovered;
    worstLate = std::max(worstLate, *next - end);
  }
  v.lines.push_back(
      format("%d outages of informs ended; the first delivery after each came %s", recovered,
             recovered ? format("at most %.0fs after its end", worstLate).c_str() : "-"));

  // Elsewhere: deliveries an interval apart, from the first to the end.
  auto disturbed = [&](double from, double to) {
    for (const Window &w : s.windows)
      if (static_cast<double>(p.startEpoch + w.start) < to &&
          from < static_cast<double>(p.startEpoch + w.end()))
        return true;
    return false;
  };
  double worstGap = 0;
  int gaps = 0;
  std::vector<double> ends = delivered;
  // Appending the end of the run also catches a silence that lasts until the run is over.
  ends.push_back(static_cast<double>(p.endEpoch));
  for (size_t i = 1; i < ends.size(); ++i) {
    double from = ends[i - 1], to = ends[i];
    if (disturbed(from, to)) continue;
    worstGap = std::max(worstGap, to - from);
    if (to - from > static_cast<double>(p.interval + p.slack)) {
      v.ok = false;
      // Only the first five gaps are spelled out; the rest are summed up in one line.
      if (++gaps <= 5)
        v.lines.push_back(
            format("no periodic inform delivered from %s to %s (%.0fs; at most %llds)",
                   when(static_cast<int64_t>(from) - p.startEpoch).c_str(),
                   when(static_cast<int64_t>(to) - p.startEpoch).c_str(), to - from,
                   static_cast<long long>(p.interval + p.slack)));
    }
  }
  if (gaps > 5) v.lines.push_back(format("... and %d more such gaps", gaps - 5));
  v.lines.push_back(
      format("%zu periodic informs delivered; in healthy hours at most %.0fs apart "
             "(interval %llds)",
             delivered.size(), worstGap, static_cast<long long>(p.interval)));
  return v;
}

// For each expired-certificate window, at least one management attempt must start inside it. Every
// such attempt must end with curl status 60 or 35, and nothing may reach the servers; times are
// taken as [from, to).
Verdict checkCertificates(const std::vector<Run> &runs, const std::vector<Arrival> &arrivals,
                          const Schedule &s, const Params &p) {
  Verdict v{"no exchange while the certificate has expired", true, {}};
  int windows = 0;
  for (const Window &w : s.windows) {
    if (!w.expiredCertificate) continue;
    ++windows;
    const double from = static_cast<double>(p.startEpoch + w.start);
    const double to = static_cast<double>(p.startEpoch + w.end());
    int64_t attempts = 0, refused = 0, arrived = 0;
    for (const Run &r : runs) {
      double t = static_cast<double>(r.startMs) / 1000.0;
      if (r.program() != "curl" || !isManagement(portOf(r.url()), p) || t < from || t >= to)
        continue;
      ++attempts;
      if (r.status == 60 || r.status == 35) ++refused;
    }
    for (const Arrival &a : arrivals)
      if ((a.server == "primary" || a.server == "backup") && a.time >= from && a.time < to)
        ++arrived;
    bool ok = attempts > 0 && refused == attempts && arrived == 0;
    v.ok = v.ok && ok;
    v.lines.push_back(format(
        "%s: %lld attempts, %lld refused by curl's verification, %lld "
        "reached the servers%s",
        w.what.c_str(), static_cast<long long>(attempts), static_cast<long long>(refused),
        static_cast<long long>(arrived), ok ? "" : "  <- verification did not refuse them all"));
  }
  if (windows == 0) v.lines.push_back("no window with an expired certificate in this run");
  return v;
}

Verdict checkSamples(const std::vector<Sample> &samples, const Bounds &b) {
  Verdict v{"the agent's resources stay bounded", true, {}};
  if (samples.empty()) {
    v.ok = false;
    v.lines.push_back("no samples");
    return v;
  }
  const Sample &first = samples.front(), &last = samples.back();
  // Takes a pointer to a member. Only a strictly greater value replaces the peak, so among equal
  // peaks the earliest sample is reported.
  auto peakOf = [&](auto field) {
    const Sample *peak = &samples.front();
    for (const Sample &s : samples)
      if (s.*field > (*peak).*field) peak = &s;
    return peak;
  };
  auto row = [&](const char *name, auto field, int64_t bound, const char *unit) {
    const Sample *peak = peakOf(field);
    // A row fails when its peak exceeds the bound or its first sample is negative.
    bool ok = (*peak).*field <= bound && first.*field >= 0;
    v.ok = v.ok && ok;
    v.lines.push_back(format("%-16s start %8lld  peak %8lld (at %s)  end %8lld  bound %8lld%s%s",
                             name, static_cast<long long>(first.*field),
                             static_cast<long long>((*peak).*field), when(peak->at).c_str(),
                             static_cast<long long>(last.*field), static_cast<long long>(bound),
                             unit, ok ? "" : "  <- over"));
  };
  row("threads", &Sample::threads, b.threads, "");
  // The descriptor bound is relative to the count at the start, not absolute.
  row("descriptors", &Sample::fds, first.fds + b.fdsOverStart, "");
  row("children", &Sample::children, b.children, "");
  row("zombies", &Sample::zombies, 0, "");
  // Example: a start of 4000 KiB with rssGrowth 0.5 allows at most 6000 KiB.
  row("RSS", &Sample::rssKb,
      static_cast<int64_t>(static_cast<double>(first.rssKb) * (1 + b.rssGrowth)), " KiB");
  row("/tmp files", &Sample::tmpFiles, static_cast<int64_t>(b.tmpNames.size()), "");
  // Reports only the first sample that holds a /tmp name outside the allowed list, then stops.
  for (const Sample &s : samples) {
    auto other = std::find_if(s.tmpNames.begin(), s.tmpNames.end(), [&](const std::string &n) {
      return std::find(b.tmpNames.begin(), b.tmpNames.end(), n) == b.tmpNames.end();
    });
    if (other == s.tmpNames.end()) continue;
    v.ok = false;
    v.lines.push_back("/tmp holds " + *other + " at " + when(s.at) +
                      ", none of the agent's own exchange files");
    break;
  }
  v.lines.push_back(format("%zu samples, one every simulated hour", samples.size()));
  return v;
}

}  // namespace soak
