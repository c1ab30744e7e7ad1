// The soak's verdicts, from what was read back: the simulator's record, the
// run log of the agent's children, the agent's store counters and the hourly
// samples.  Pure: every check is a function of its inputs, so tests drive
// them with small hand-made records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "proc_sample.h"
#include "records.h"
#include "schedule.h"

namespace soak {

// printf into a string (cut at 511 characters), for the report's lines.
std::string format(const char *f, ...) __attribute__((format(printf, 1, 2)));

struct Counters {
  int64_t successInform = 0, failInform = 0;
  int64_t successTask = 0, failTask = 0;
  int64_t successResult = 0, failResult = 0;
};

struct Params {
  int64_t startEpoch = 0;  // the run's start, virtual epoch seconds
  int64_t endEpoch = 0;    // its end
  int64_t interval = 600;  // MIB_QORBE_INFORM_INTERVAL
  int64_t cycle = 3600;    // MIB_QORBE_DIAG_CYCLE
  // What the agent's loop may add to a due time: its passes (6 s while
  // location B is unset, 11 s with an inform), and a failover retry (10 s).
  int64_t slack = 60;
  int hangMs = 10000;  // a "slow:" step at least this long is a hung answer
  int primaryPort = 18080, backupPort = 18081;
  int speedPort = 18090, speedBackupPort = 18091;
};

struct Verdict {
  std::string name;
  bool ok = true;
  std::vector<std::string> lines;  // the figures behind it, and what is wrong
};

// What an answer of the simulator means for the attempt it ended.
enum class Outcome { kDelivered, kFailed, kUnknown };
Outcome judge(const std::string &step, int status, int hangMs);
// A short name for a failing step ("500", "503 page", "hung", "cut", ...).
std::string failureName(const std::string &step, int hangMs);

// Whether a curl exit status means the request never reached the server
// (refused, unreachable, or a TLS handshake that failed).
bool neverArrived(int curlStatus);

// The back-off before retry n (10 s doubling, 5120 s from the tenth on).
int64_t backoff(int n);

// Every attempt counted once: the simulator's record and the run log
// against each other, then against the store's counters (their change over
// the run, `delta`).
std::vector<Verdict> checkCounts(const std::vector<Run> &runs, const std::vector<Arrival> &arrivals,
                                 const Counters &delta, const Params &p);

// No periodic inform missing: after each window that stops them, the first
// delivery comes within one interval plus the back-off in force; elsewhere
// deliveries are at most an interval (and the slack) apart.
Verdict checkInformsKeepComing(const std::vector<Run> &runs, const std::vector<Arrival> &arrivals,
                               const Schedule &s, const Params &p);

// Verification is never off: while a window serves an expired certificate,
// no message reaches the management servers and curl refuses every attempt.
Verdict checkCertificates(const std::vector<Run> &runs, const std::vector<Arrival> &arrivals,
                          const Schedule &s, const Params &p);

struct Bounds {
  int threads = 12;       // at most, at any sample
  int fdsOverStart = 16;  // at most this many more than at the first sample
  int children = 2;
  // Peak RSS at most this much above the first sample: a month costs a sound
  // agent a few per cent (the first cycles fill its caches), where retries
  // piling up in threads cost it a fifth and more.
  double rssGrowth = 0.15;
  // The agent's fixed exchange files: between an attempt and its retry its
  // files may stay, but nothing else ever appears in /tmp.
  std::vector<std::string> tmpNames{"QORBE_axel_result",
                                    "QORBE_traceroute_result",
                                    "curl_post_inform_result_file",
                                    "curl_post_inform_result_header",
                                    "curl_post_speed_result_file",
                                    "curl_post_speed_result_head",
                                    "curl_post_traceroute_result_file",
                                    "curl_post_traceroute_result_head"};
};

// Peak threads, descriptors, children, RSS and /tmp files within bounds, no
// file in /tmp but the agent's fixed ones, no zombie ever.
Verdict checkSamples(const std::vector<Sample> &samples, const Bounds &b);

}  // namespace soak
