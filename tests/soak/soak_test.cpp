// The soak's own parts: the fast clock and its time shim, the readers of the
// simulator's record, the run log and /proc, and the checks on small
// hand-made records.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "checks.h"
#include "child.h"
#include "fast_clock.h"
#include "proc_sample.h"
#include "records.h"
#include "run.h"
#include "schedule.h"

extern char **environ;

namespace soak {
namespace {

constexpr int64_t kNs = 1000000000;
// Tests turn it into nanoseconds as (kStart + seconds) * kNs; when a test's clock is read through
// now(), it gives kStart plus the virtual seconds that have passed.
constexpr int64_t kStart = 2000000000;  // virtual epoch seconds, far from the real clock

// A scratch folder for one test's clock file and outputs, removed with all its contents when the
// object goes.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/soak_test.XXXXXX";
    // mkdtemp fills in the XXXXXX of name in place, so on success name holds the created folder's
    // path.
    path_ = mkdtemp(name) ? name : "/tmp";
  }
  // The (void)! throws away system()'s result without the unused-result warning.
  ~TempDir() { (void)!system(("rm -rf " + path_).c_str()); }
  std::string file(const char *name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Reads a whole file into a string; a file that cannot be opened gives an empty string, which the
// expectations then compare against.
std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- The fast clock ---------------------------------------------------------

class FastClock : public ::testing::Test {
 protected:
  void SetUp() override {
    // The third argument is the clock's starting uptime: 50 s here, which is why later
    // expectations add 50 to the virtual seconds passed (50 + 3600, 50 + 100).
    clock_ = fc_create(dir_.file("clock").c_str(), kStart * kNs, 50 * kNs);
    ASSERT_NE(clock_, nullptr);
  }
  // Whole virtual seconds, truncated from the clock's nanoseconds.
  int64_t now() { return fc_now(clock_) / kNs; }

  TempDir dir_;
  fc_shared *clock_ = nullptr;
};

// While any joined thread is running, time holds; once every joined thread sleeps or is out, it
// jumps straight to the earliest deadline. The sleepers' wake order and times show both rules.
TEST_F(FastClock, TimeJumpsToTheEarliestDeadlineOnlyOnceNobodyRuns) {
  // The test thread joins first, so time cannot move while the two sleepers are still going to
  // sleep.
  int main = fc_join(clock_, getpid(), gettid());
  // Both sleeper threads push here, hence the mutex.
  std::vector<std::pair<int, int64_t>> woke;  // (sleeper, time), in order
  std::mutex mu;
  // Each sleeper takes its own slot, sleeps to kStart + seconds, then notes who woke and when.
  auto sleeper = [&](int who, int64_t seconds) {
    int slot = fc_join(clock_, getpid(), gettid());
    fc_sleep_until(clock_, slot, (kStart + seconds) * kNs, "test");
    {
      std::lock_guard lock(mu);
      woke.push_back({who, now()});
    }
    // Leaving matters: a woken sleeper counts as running until it leaves, and so would keep the
    // other's deadline from being reached.
    fc_leave(clock_, slot);
  };
  // The late sleeper starts first, so the recorded order comes from the deadlines and not from the
  // start order.
  std::thread late(sleeper, 1, 3600), early(sleeper, 2, 10);
  // Both asleep, but this thread runs: time stands still.
  for (int i = 0; i < 2000 && fc_count(clock_, FC_TIMED) < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Waits up to about 2 s for both threads to be counted as timed sleepers.
  ASSERT_EQ(fc_count(clock_, FC_TIMED), 2);
  // Both are asleep, but the test thread still runs, so no virtual time has passed.
  EXPECT_EQ(now(), kStart);
  // A thread waiting for something else than time does not hold it.
  fc_out(clock_, main, "select");
  late.join();
  early.join();
  ASSERT_EQ(woke.size(), 2u);
  // Time lands exactly on the earliest deadline: kStart + 10, not later.
  EXPECT_EQ(woke[0], (std::pair<int, int64_t>{2, kStart + 10}));
  EXPECT_EQ(woke[1], (std::pair<int, int64_t>{1, kStart + 3600}));
  // Uptime moves with virtual time: 50 at creation plus 3600 gives 3650.
  EXPECT_EQ(fc_uptime(clock_) / kNs, 50 + 3600);
}

TEST_F(FastClock, SlotsOfAThreadThatIsGoneAreGivenBack) {
  // A process that joins and dies without leaving holds time until its slot
  // is reclaimed.
  pid_t child = fork();
  if (child == 0) {
    fc_shared *c = fc_attach(dir_.file("clock").c_str(), 1);
    // The exit code is 0 only when the child attached and joined. It then exits without leaving,
    // so its slot stays taken.
    _exit(c && fc_join(c, getpid(), gettid()) >= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  int me = fc_join(clock_, getpid(), gettid());
  fc_sleep_begin(clock_, me, (kStart + 60) * kNs, "test");
  // fc_sleep_wait returns 0 when its millisecond limit passes first. The dead child's slot still
  // counts as running, so 20 ms pass with no virtual time.
  EXPECT_EQ(fc_sleep_wait(clock_, me, 20), 0);
  EXPECT_EQ(now(), kStart);
  // Exactly one slot, the dead child's, is given back.
  EXPECT_EQ(fc_reclaim(clock_), 1);
  // With nothing left running, time jumps to the deadline and the wait returns 1.
  EXPECT_EQ(fc_sleep_wait(clock_, me, 10000), 1);
  EXPECT_EQ(now(), kStart + 60);
}

// Only a file made as a clock attaches. Arbitrary text and a missing path both give null.
TEST_F(FastClock, AttachRefusesWhatIsNotAClock) {
  std::ofstream(dir_.file("other")) << "not a clock";
  EXPECT_EQ(fc_attach(dir_.file("other").c_str(), 0), nullptr);
  EXPECT_EQ(fc_attach(dir_.file("missing").c_str(), 0), nullptr);
  EXPECT_NE(fc_attach(dir_.file("clock").c_str(), 0), nullptr);
}

// ---- The time shim, preloaded into a program that does what the agent does --

TEST_F(FastClock, ShimRunsAProgramInVirtualTime) {
  // out takes the probe's standard output; runs is the run log the shim writes for the probe's
  // children.
  const std::string out = dir_.file("probe.out"), runs = dir_.file("runs");
  // Joining first keeps virtual time at kStart until the probe's own thread has joined as well.
  int me = fc_join(clock_, getpid(), gettid());
  gwtest::Child child({gwtest::built("tests/soak/soak_shim_probe")},
                      {.env = {"LD_PRELOAD=" + gwtest::built("tests/soak/libsoak_time.so"),
                               "FASTCLOCK=" + dir_.file("clock"), "FASTCLOCK_ROLE=participant",
                               "FASTCLOCK_RUNLOG=" + runs},
                       .input = false,
                       .out = gwtest::Sink::file(out)});
  ASSERT_TRUE(child.started()) << child.error();
  const pid_t probe = child.pid();

  // Time must not move before the probe takes part in it.
  auto joined = [&] {
    // The probe has joined once some used slot carries its pid and is not free.
    for (int s = 0; s < clock_->used; ++s)
      if (clock_->slots[s].pid == probe && clock_->slots[s].state != FC_FREE) return true;
    return false;
  };
  // Waits up to about 10 s of real time; on failure, the slot description is printed.
  for (int i = 0; i < 10000 && !joined(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  char slots[4096];
  fc_describe(clock_, slots, sizeof slots);
  ASSERT_TRUE(joined()) << slots;
  // Then a day passes for it, in far less than a second of real time.
  fc_sleep_begin(clock_, me, (kStart + 86400) * kNs, "test");
  bool woke = false;
  // Up to 300 rounds of 100 ms. Each round that does not wake reclaims slots of threads that are
  // gone, so a probe that exits still holding a slot cannot stop time.
  for (int i = 0; i < 300 && !woke; ++i) {
    woke = fc_sleep_wait(clock_, me, 100) == 1;
    if (!woke) (void)fc_reclaim(clock_);
  }
  // Leaving before the wait means this thread no longer holds time for a probe that is still
  // running.
  fc_leave(clock_, me);
  const int status = child.wait();
  ASSERT_TRUE(woke) << slurp(out);
  EXPECT_EQ(status, 0) << child.err();
  // Traced: start at kStart, lock taken at +100, a child exiting with status 3, uptime 50 + 100 =
  // 150, end at +3700.
  EXPECT_EQ(slurp(out), "start " + std::to_string(kStart) + "\nlocked " +
                            std::to_string(kStart + 100) + "\nchild 3\nuptime " +
                            std::to_string(50 + 100) + "\nend " + std::to_string(kStart + 3700) +
                            "\n");
  // The one child in the run log started at the "locked" moment, in virtual milliseconds: (kStart
  // + 100) * 1000.
  Lines<soak::Run> log = parseRunLog(slurp(runs));
  EXPECT_EQ(log.bad, 0u);
  ASSERT_EQ(log.items.size(), 1u);
  EXPECT_EQ(log.items[0].argv, (std::vector<std::string>{"/bin/sh", "-c", "exit 3"}));
  EXPECT_EQ(log.items[0].status, 3);
  EXPECT_EQ(log.items[0].startMs, (kStart + 100) * 1000);
}

TEST(TimeShim, ScaledChildWaitsAFractionOfItsTime) {
  // curl's part: its steady clock and its waits run 100000 times faster,
  // its wall clock stays real.  (Unscaled, the probe would wait 200 s.)
  gwtest::Ran r = gwtest::run(
      {gwtest::built("tests/soak/soak_shim_probe"), "waits"}, "",
      {"LD_PRELOAD=" + gwtest::built("tests/soak/libsoak_time.so"), "FASTCLOCK_ROLE=child",
       "FASTCLOCK_SCALED=soak_shim_probe", "FASTCLOCK_SCALE=100000"});
  EXPECT_EQ(r.status, 0) << r.err;
  int steady = 0, wall = -1;
  // steady is the elapsed time the probe saw on its scaled clock. At least 200 while at most 10
  // real seconds shows the scaling.
  ASSERT_EQ(std::sscanf(r.out.c_str(), "steady %d wall %d", &steady, &wall), 2) << r.out;
  EXPECT_GE(steady, 200);
  EXPECT_LE(wall, 10);
}

// ---- Readers ----------------------------------------------------------------

TEST(Records, ArrivalLines) {
  // Each case gives a record line, whether parseArrival accepts it, and the method expected when
  // it does.
  struct Case {
    const char *name, *line;
    bool ok;
    const char *method;
  } const kCases[] = {
      {"periodic inform",
       R"({"seq":1,"time":2000000000.5,"server":"primary","port":18080,"path":"/i","method":"Inform","body":"[ \"u\" ]","step":"auto","status":200})",
       true, "Inform"},
      {"result",
       R"({"seq":2,"time":1,"server":"backup","port":18081,"path":"/","method":"Result","body":"[ \"u\", { \"RPCMethod\": \"Result\", \"ID\": 7, \"ObjectPath\": \"QORBE.TraceRoute\", \"TaskStatus\": 2 } ]","step":"status:500","status":500})",
       true, "Result"},
      {"body not JSON",
       R"({"time":1,"server":"p","port":1,"method":"?","body":"[ \"u\"","step":"x","status":1})",
       true, "?"},
      {"status a string",
       R"({"time":1,"server":"p","port":1,"method":"?","body":"","step":"x","status":"200"})",
       false, ""},
      {"port too large",
       R"({"time":1,"server":"p","port":99999999999,"method":"?","body":"","step":"x","status":1})",
       false, ""},
      {"no time", R"({"server":"p","port":1,"method":"?","body":"","step":"x","status":1})", false,
       ""},
      {"trailing text",
       R"({"time":1,"server":"p","port":1,"method":"?","body":"","step":"x","status":1} x)", false,
       ""},
      {"not an object", "[1,2,3]", false, ""},
      {"cut short", R"({"time":1,"server":"p")", false, ""},
      {"empty", "", false, ""},
  };
  // The method is checked only on accepted lines. A body that is not JSON is still accepted ("?"
  // case); a status given as a string, an oversized port, a missing time, trailing text, a
  // non-object, a cut line and an empty line are refused.
  for (const Case &c : kCases) {
    Arrival a;
    EXPECT_EQ(parseArrival(c.line, a), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(a.message.method, c.method) << c.name;
    }
  }
  // The result case again. Its key joins ObjectPath and ID with '#' ("QORBE.TraceRoute#7"), and
  // its status is the 500 the simulator sent.
  Arrival a;
  ASSERT_TRUE(parseArrival(kCases[1].line, a));
  EXPECT_EQ(a.message.key(), "QORBE.TraceRoute#7");
  EXPECT_EQ(a.message.taskStatus, 2);
  EXPECT_EQ(a.status, 500);
}

TEST(Records, RunLogPairsEachEndWithTheLatestStartOfItsPid) {
  // Traced: pid 7's curl (spawn 1000, exit 7) and traceroute (spawn 2000, exit 2001) pair
  // separately. Pid 9 never exits. The exit of pid 8, which was never started, the "cut" event,
  // the spawn with pid -1 and the non-JSON line make 4 bad lines.
  Lines<soak::Run> log = parseRunLog(
      "{\"ev\":\"spawn\",\"t\":1000,\"pid\":7,\"argv\":[\"/bin/curl\",\"-d\",\"[ \\\"u\\\" ]\","
      "\"http://127.0.0.1:18080/inform\"]}\n"
      "{\"ev\":\"exit\",\"t\":1000,\"pid\":7,\"status\":7}\n"
      "{\"ev\":\"spawn\",\"t\":2000,\"pid\":7,\"argv\":[\"/bin/traceroute\",5]}\n"
      "{\"ev\":\"exit\",\"t\":2001,\"pid\":7,\"status\":0}\n"
      "{\"ev\":\"spawn\",\"t\":3000,\"pid\":9,\"argv\":[\"/bin/axel\"]}\n"
      "{\"ev\":\"exit\",\"t\":3000,\"pid\":8,\"status\":0}\n"
      "{\"ev\":\"cut\"}\n"
      "{\"ev\":\"spawn\",\"t\":1,\"pid\":-1,\"argv\":[]}\n"
      "not json\n");
  // Two runs of pid 7 plus pid 9's unfinished one.
  ASSERT_EQ(log.items.size(), 3u);
  EXPECT_EQ(log.bad, 4u);
  EXPECT_EQ(log.firstBad, "{\"ev\":\"exit\",\"t\":3000,\"pid\":8,\"status\":0}");
  // body() and url() give the posted JSON and the URL, whose port is 18080.
  EXPECT_EQ(log.items[0].program(), "curl");
  EXPECT_EQ(log.items[0].status, 7);
  EXPECT_EQ(log.items[0].body(), "[ \"u\" ]");
  EXPECT_EQ(portOf(log.items[0].url()), 18080);
  EXPECT_EQ(log.items[1].program(), "traceroute");
  // A non-string argv entry (the number 5) is read as an empty string.
  EXPECT_EQ(log.items[1].argv, (std::vector<std::string>{"/bin/traceroute", ""}));
  EXPECT_EQ(log.items[1].endMs, 2001);
  // A spawn with no exit keeps status -1.
  EXPECT_EQ(log.items[2].status, -1);  // never ended
}

// portOf takes an explicit port, or 80 or 443 from the scheme, and handles bracketed IPv6 hosts.
// Zero, out-of-range or non-numeric ports, a missing scheme and an empty string all give 0.
TEST(Records, PortOfUrl) {
  struct Case {
    const char *url;
    int port;
  } const kCases[] = {
      {"http://127.0.0.1:18080/inform", 18080},
      {"https://h:443", 443},
      {"http://h/path", 80},
      {"https://h", 443},
      {"http://[::1]:8080/x", 8080},
      {"http://[::1]/x", 80},
      {"http://h:0/", 0},
      {"http://h:70000/", 0},
      {"http://h:12a/", 0},
      {"h:80", 0},
      {"", 0},
  };
  for (const Case &c : kCases) EXPECT_EQ(portOf(c.url), c.port) << c.url;
}

TEST(Proc, StatusAndStatLines) {
  // Threads and VmRSS (in kB) are read from /proc status text; the other keys are ignored.
  Status s = parseStatus("Name:\tqorbe_agent\nThreads:\t81\nVmRSS:\t   9012 kB\n");
  EXPECT_EQ(s.threads, 81);
  EXPECT_EQ(s.rssKb, 9012);
  // Values that are not numbers, or are missing, give -1.
  Status none = parseStatus("Threads:\tmany\nVmRSS:\n");
  EXPECT_EQ(none.threads, -1);
  EXPECT_EQ(none.rssKb, -1);

  // Traced for the first line: after "(curl)", S is the state and 7 the ppid; utime 11 + stime 4
  // gives own 15, cutime 20 + cstime 6 gives children 26.
  struct Case {
    const char *line;
    bool ok;
    char state;
    int ppid;
    int64_t own, children;
  } const kCases[] = {
      {"42 (curl) S 7 42 42 0 -1 4194304 100 0 0 0 11 4 20 6 20 0", true, 'S', 7, 15, 26},
      {"43 (a) b) (c) Z 9 1 1 0 -1 0 0 0 0 0 1 2 3 4 20 0", true, 'Z', 9, 3, 7},
      {"44 (x) R 1 2 3", false, '?', 0, 0, 0},
      {"45 x R 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15", false, '?', 0, 0, 0},
      {"46 (y) S -3 0 0 0 0 0 0 0 0 0 0 0 0 0", false, '?', 0, 0, 0},
      {"47 (z) S 1 0 0 0 0 0 0 0 0 0 -5 0 0 0", false, '?', 0, 0, 0},
      {"(", false, '?', 0, 0, 0},
      {"", false, '?', 0, 0, 0},
  };
  for (const Case &c : kCases) {
    Stat st;
    EXPECT_EQ(parseStat(c.line, st), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(st.state, c.state) << c.line;
    EXPECT_EQ(st.ppid, c.ppid) << c.line;
    EXPECT_EQ(st.ownTicks, c.own) << c.line;
    EXPECT_EQ(st.childTicks, c.children) << c.line;
  }
}

// ---- Checks -----------------------------------------------------------------

TEST(Checks, WhatAnAnswerMeans) {
  // Each case is the step the simulator played, the status it sent, the outcome judge gives, and
  // the failure's short name.
  struct Case {
    const char *step;
    int status;
    Outcome outcome;
    const char *name;
  } const kCases[] = {
      {"auto", 200, Outcome::kDelivered, ""},
      {"empty", 200, Outcome::kDelivered, ""},
      {"status:204", 204, Outcome::kDelivered, ""},
      {"status:500", 500, Outcome::kFailed, "500"},
      {"html:503", 503, Outcome::kFailed, "503 page"},
      {"hang", 200, Outcome::kFailed, "hung"},
      {"slow:5000:empty", 200, Outcome::kFailed, "hung"},
      {"slow:100:empty", 200, Outcome::kDelivered, ""},
      {"cut", 200, Outcome::kFailed, "cut short"},
      {"raw:[ \"u\", {", 200, Outcome::kFailed, "malformed"},
      {"code:-3", 200, Outcome::kFailed, "try again"},
      {"code:-4", 200, Outcome::kFailed, "try again"},
      {"code:1", 200, Outcome::kUnknown, ""},
      {"status:5x0", 500, Outcome::kUnknown, ""},
      {"slow:x:empty", 200, Outcome::kUnknown, ""},
      {"dance", 200, Outcome::kUnknown, ""},
  };
  for (const Case &c : kCases) {
    // The third argument is a limit in milliseconds: slow:5000 goes past 4000 and counts as hung,
    // while slow:100 is delivered. Unknown steps and malformed numbers give kUnknown.
    EXPECT_EQ(judge(c.step, c.status, 4000), c.outcome) << c.step;
    if (c.outcome == Outcome::kFailed) {
      EXPECT_EQ(failureName(c.step, 4000), c.name) << c.step;
    }
  }
  // Back-off doubles from 10 s: 10 · 2^8 = 2560 at 9. It reaches 5120 at 10 and stays there (400
  // still gives 5120).
  EXPECT_EQ(backoff(1), 10);
  EXPECT_EQ(backoff(9), 2560);
  EXPECT_EQ(backoff(10), 5120);
  EXPECT_EQ(backoff(400), 5120);
}

// A curl run posting body to the given local port, starting and ending at ms. Its pid comes from
// ms: 1000000 gives 2.
Run curl(int64_t ms, int port, const std::string &body, int status) {
  Run r;
  r.startMs = r.endMs = ms;
  r.pid = static_cast<int>(ms % 100000) + 2;
  r.status = status;
  r.argv = {"/bin/curl", "-s", "-d", body, "http://127.0.0.1:" + std::to_string(port) + "/inform"};
  return r;
}

Arrival arrived(double t, const char *server, const std::string &body, const char *step,
                int status) {
  Arrival a;
  a.time = t;
  a.server = server;
  // The port follows the server name: "primary" is 18080, anything else 18081.
  a.port = std::string(server) == "primary" ? 18080 : 18081;
  a.step = step;
  a.status = status;
  a.message = readMessage(body);
  a.method = a.message.method;
  return a;
}

// A Result body for the traceroute task with the given ID and TaskStatus.
std::string result(int id, int taskStatus) {
  return "[ \"u\", { \"RPCMethod\": \"Result\", \"ID\": " + std::to_string(id) +
         ", \"ObjectPath\": \"QORBE.TraceRoute\", \"TaskStatus\": " + std::to_string(taskStatus) +
         " } ]";
}

// Returns the first verdict whose name starts with prefix, or null.
const Verdict *named(const std::vector<Verdict> &vs, const std::string &prefix) {
  for (const Verdict &v : vs)
    if (v.name.rfind(prefix, 0) == 0) return &v;
  return nullptr;
}

// One periodic inform refused, one answered 500, one delivered; one result
// delivered on its retry, one never delivered; a speed test and a traceroute.
struct Month {
  std::vector<Run> runs;
  std::vector<Arrival> arrivals;
  Params p;
  // Runs are in milliseconds and arrivals in seconds, so curl(1010000, ...) matches the arrival at
  // 1010. Status 7 stands for a refused connection: such runs have no arrival.
  Month() {
    p.startEpoch = 1000;
    p.endEpoch = 100000;
    const std::string inform = "[ \"u\" ]";
    // Informs: refused at 1000, answered 500 at 1010, delivered at 1030. Result 5: a 503 page at
    // 2000, delivered at 2010. Result 6: refused at 3000 and 3010. Port 18090 is the speed test's.
    runs = {curl(1000000, 18080, inform, 7),       curl(1010000, 18081, inform, 0),
            curl(1030000, 18080, inform, 0),       curl(2000000, 18080, result(5, 0), 0),
            curl(2010000, 18081, result(5, 0), 0), curl(3000000, 18080, result(6, 2), 7),
            curl(3010000, 18081, result(6, 2), 7), curl(2000000, 18090, "[ \"d\" ]", 0)};
    Run trace;
    trace.argv = {"/bin/traceroute", "-n", "127.0.0.1"};
    trace.status = 0;
    runs.push_back(trace);
    arrivals = {arrived(1010, "backup", inform, "status:500", 500),
                arrived(1030, "primary", inform, "auto", 200),
                arrived(2000, "primary", result(5, 0), "html:503", 503),
                arrived(2010, "backup", result(5, 0), "empty", 200)};
  }
};

TEST(Checks, EveryAttemptCountedOnce) {
  Month m;
  // Fields in order: informs delivered 1 (at 1030), informs failed 2 (the refusal and the 500),
  // then tasks 1/1 and results 1/1.
  const Counters right{1, 2, 1, 1, 1, 1};
  for (const Verdict &v : checkCounts(m.runs, m.arrivals, right, m.p))
    EXPECT_TRUE(v.ok) << v.name << ": " << ::testing::PrintToString(v.lines);

  // The 500 counted as a delivery: both inform counters are off by one.
  const Counters fiveHundredDelivered{2, 1, 1, 1, 1, 1};
  std::vector<Verdict> vs = checkCounts(m.runs, m.arrivals, fiveHundredDelivered, m.p);
  EXPECT_FALSE(named(vs, "periodic informs delivered")->ok);
  EXPECT_FALSE(named(vs, "periodic inform attempts that failed")->ok);
  EXPECT_TRUE(named(vs, "each result is counted once")->ok);

  // A result counted twice, a task left out.
  vs = checkCounts(m.runs, m.arrivals, Counters{1, 2, 1, 0, 2, 1}, m.p);
  EXPECT_FALSE(named(vs, "each result is counted once")->ok);
  EXPECT_FALSE(named(vs, "every task is counted once")->ok);
}

TEST(Checks, RecordAndRunLogMustAgree) {
  Month m;
  m.arrivals.push_back(arrived(1040, "primary", "[ \"u\" ]", "auto", 200));  // no such run
  std::vector<Verdict> vs = checkCounts(m.runs, m.arrivals, Counters{1, 2, 1, 1, 1, 1}, m.p);
  EXPECT_FALSE(named(vs, "every attempt that reached")->ok);
  m.arrivals.pop_back();
  // With a run to match it, an arrival whose step judge cannot classify still fails the check.
  m.arrivals.push_back(arrived(1040, "primary", "[ \"u\" ]", "mystery", 200));
  m.runs.push_back(curl(1040000, 18080, "[ \"u\" ]", 0));
  vs = checkCounts(m.runs, m.arrivals, Counters{1, 3, 1, 1, 1, 1}, m.p);
  EXPECT_FALSE(named(vs, "every attempt that reached")->ok);  // a step it cannot judge
}

TEST(Checks, CurlGivesUpOnlyOnHeldBackAnswers) {
  Month m;
  // 28 is curl's time-out code; against a "hang" step it counts as an expected failed attempt (3
  // failed informs).
  m.runs.push_back(curl(1050000, 18080, "[ \"u\" ]", 28));
  m.arrivals.push_back(arrived(1050, "primary", "[ \"u\" ]", "hang", 200));
  const Counters counted{1, 3, 1, 1, 1, 1};
  EXPECT_TRUE(named(checkCounts(m.runs, m.arrivals, counted, m.p), "every attempt that")->ok);
  // An ordinary answer that curl gave up on: the machine, not the agent.
  m.arrivals.back().step = "auto";
  const Counters asAgentSawIt{1, 3, 1, 1, 1, 1};
  EXPECT_FALSE(named(checkCounts(m.runs, m.arrivals, asAgentSawIt, m.p), "every attempt that")->ok);
}

TEST(Checks, NothingPassesAnExpiredCertificate) {
  Params p;
  Schedule s;
  // Fields: start 1000, length 1000, both ports up, expired certificate on, and the description.
  s.windows.push_back({1000, 1000, Port::up(), Port::up(), true, "expired"});
  // Exit 60 is curl's certificate-verification failure. Both attempts inside the window fail, and
  // the one at 2100 lies after the window.
  std::vector<soak::Run> runs{curl(1100000, 18080, "[ \"u\" ]", 60),
                              curl(1110000, 18081, "[ \"u\" ]", 60),
                              curl(2100000, 18080, "[ \"u\" ]", 0)};
  std::vector<Arrival> arrivals{arrived(2100, "primary", "[ \"u\" ]", "auto", 200)};
  EXPECT_TRUE(checkCertificates(runs, arrivals, s, p).ok);
  // One that got through.
  runs[1].status = 0;
  arrivals.push_back(arrived(1110, "backup", "[ \"u\" ]", "auto", 200));
  EXPECT_FALSE(checkCertificates(runs, arrivals, s, p).ok);
  // No attempt at all proves nothing.
  EXPECT_FALSE(checkCertificates({}, {}, s, p).ok);
}

TEST(Checks, InformsMustComeBackAfterAnOutage) {
  Params p;
  // The run covers epoch seconds 0 to 20000; the outage covers 6000 to 10000.
  p.startEpoch = 0;
  p.endEpoch = 20000;
  Schedule s;
  s.windows.push_back({6000, 4000, Port::refused(), Port::refused(), false, "both refused"});
  // Builds a delivered primary run and arrival at each delivered time, plus a refused run (status
  // 7) at each failed time.
  auto run = [&](std::vector<double> delivered, std::vector<int64_t> failedAt) {
    std::vector<soak::Run> runs;
    std::vector<Arrival> arrivals;
    for (double t : delivered) {
      runs.push_back(curl(static_cast<int64_t>(t * 1000), 18080, "[ \"u\" ]", 0));
      arrivals.push_back(arrived(t, "primary", "[ \"u\" ]", "auto", 200));
    }
    for (int64_t t : failedAt) runs.push_back(curl(t * 1000, 18080, "[ \"u\" ]", 7));
    return checkInformsKeepComing(runs, arrivals, s, p);
  };
  std::vector<double> before;
  // Healthy deliveries every 605 s before the outage: 605 to 5445.
  for (double t = 605; t < 6000; t += 605) before.push_back(t);
  auto with = [&](std::vector<double> after) {
    std::vector<double> all = before;
    all.insert(all.end(), after.begin(), after.end());
    return all;
  };
  // Deliveries every 600 s from the given start to the end of the run.
  auto every = [](double from) {
    std::vector<double> out;
    for (double t = from; t < 20000; t += 600) out.push_back(t);
    return out;
  };
  // Three failed attempts in the outage (back-off 40 s in force): the first
  // delivery is due within 10000 + 600 + 40 + 60.
  std::vector<int64_t> failed{6050, 6060, 6080};
  // Traced: the outage ends at 10000, and 3 failures give backoff(3) = 40, so the limit is 10000 +
  // 600 + 40 + 60 = 10700. 10700 passes and 10701 fails.
  EXPECT_TRUE(run(with(every(10030)), failed).ok);
  EXPECT_TRUE(run(with(every(10700)), failed).ok);
  Verdict late = run(with(every(10701)), failed);
  EXPECT_FALSE(late.ok);
  // The failing line names the window it came after.
  EXPECT_NE(late.lines[0].find("after \"both refused\""), std::string::npos) << late.lines[0];
  // Never again.
  EXPECT_FALSE(run(before, failed).ok);
  // A gap in healthy hours.
  std::vector<double> gap = with(every(10030));
  // Dropping 13030 and 13630 leaves 1800 s without a delivery in healthy time.
  gap.erase(std::remove_if(gap.begin(), gap.end(), [](double t) { return t > 13000 && t < 14000; }),
            gap.end());
  Verdict missing = run(gap, failed);
  EXPECT_FALSE(missing.ok);
  // A second window straight after the first: one outage, judged at its end.
  s.windows.push_back(
      {10000, 2000, Port::fault("status:500"), Port::fault("cut"), false, "errors"});
  EXPECT_TRUE(run(with(every(12030)), failed).ok);
  EXPECT_FALSE(run(with(every(12800)), failed).ok);
}

TEST(Checks, ResourcesStayBounded) {
  // Every sample has 10 descriptors, no children, and only the agent's two result files in /tmp.
  auto at = [](int64_t t, int threads, int64_t rss, int zombies) {
    Sample s;
    s.at = t;
    s.threads = threads;
    s.fds = 10;
    s.children = 0;
    s.zombies = zombies;
    s.rssKb = rss;
    s.tmpNames = {"QORBE_axel_result", "QORBE_traceroute_result"};
    s.tmpFiles = 2;
    return s;
  };
  Bounds b;
  // Under the default Bounds, threads up to 4 and RSS from 5000 to 5600 pass. 81 threads, RSS
  // 5900, one zombie, no samples at all, and a stray /tmp name each fail.
  EXPECT_TRUE(
      checkSamples({at(3600, 2, 5000, 0), at(7200, 4, 5600, 0), at(10800, 2, 5100, 0)}, b).ok);
  EXPECT_FALSE(checkSamples({at(3600, 2, 5000, 0), at(7200, 81, 5000, 0)}, b).ok);
  EXPECT_FALSE(checkSamples({at(3600, 2, 5000, 0), at(7200, 2, 5900, 0)}, b).ok);
  EXPECT_FALSE(checkSamples({at(3600, 2, 5000, 0), at(7200, 2, 5000, 1)}, b).ok);
  EXPECT_FALSE(checkSamples({}, b).ok);
  Sample stray = at(7200, 2, 5000, 0);
  stray.tmpNames.push_back("axel.part");
  EXPECT_FALSE(checkSamples({at(3600, 2, 5000, 0), stray}, b).ok);
  // The report line gives start, peak with its time (7200 s is "0d 02:00") and end.
  Verdict v = checkSamples({at(3600, 2, 5000, 0), at(7200, 81, 5000, 0), at(10800, 3, 5000, 0)}, b);
  EXPECT_NE(v.lines[0].find("start        2  peak       81 (at 0d 02:00)  end        3"),
            std::string::npos)
      << v.lines[0];
}

TEST(Schedule, MonthIsValidAndEndsHealthy) {
  for (int days : {1, 2, 7, 30, 45, 90}) {
    for (bool https : {false, true}) {
      Schedule s = makeSchedule(days, https);
      EXPECT_EQ(validate(s, days), "") << days;
      for (const Window &w : s.windows) {
        // Every window ends by the start of the last day; for days = 1 that bound is 0.
        EXPECT_LE(w.end(), (days - 1) * 86400) << days << " " << w.what;
        EXPECT_TRUE(https || !w.expiredCertificate);
      }
      // Events come before the last day, or before the end of day one in a one-day run, since
      // max(0, 1) is 1.
      for (const Event &e : s.events) EXPECT_LT(e.at, std::max(days - 1, 1) * 86400) << e.what;
    }
  }
  Schedule month = makeSchedule(30, true);
  EXPECT_GE(month.windows.size(), 20u);
  Schedule two = makeSchedule(60, true);
  EXPECT_EQ(two.windows.size(), 2 * month.windows.size() - 0);
  // The three-day outage of both ports is in every month.
  int threeDays = 0;
  // The three-day outage of both ports appears once in each 30 days, so twice in 60.
  for (const Window &w : two.windows)
    if (w.length == 3 * 86400 && w.primary.kind == Port::kRefused &&
        w.backup.kind == Port::kRefused)
      ++threeDays;
  EXPECT_EQ(threeDays, 2);
}

}  // namespace
}  // namespace soak
