// soak: the real qorbe_agent through a scripted month (or DAYS days) of
// outages and server faults against qorbe_sim, under a fast clock, inside
// the isolation runner.  See README.md.
//
//   soak [--days N] [--out DIR] [--build DIR]
//
// It prints the schedule as it runs, then every check with its figures, and
// exits 0 only when all of them hold (1 when one fails, 2 for bad usage or a
// soak that cannot run).
#include <json-c/json.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "checks.h"
#include "child.h"
#include "fast_clock.h"
#include "mib.h"
#include "proc_sample.h"
#include "records.h"
#include "schedule.h"

extern char **environ;

namespace soak {
namespace {

constexpr int64_t kNs = 1000000000;
constexpr int64_t kHour = 3600, kDay = 86400;
// curl's clock and time-outs run this much faster than real time: its
// two-minute limit becomes 0.8 real seconds (its connect limit, TLS
// handshake included, 0.4 s), far above what an answer over the loopback
// takes even on a loaded machine, so only a server that never answers
// reaches it.
constexpr int32_t kCurlScale = 150;
// The simulator's hung answers last this long (real), three times curl's
// scaled limit; the checks take any slower answer as hung.
constexpr int kHangMs = 2500;
constexpr int64_t kInterval = 600;  // the inform interval
constexpr int64_t kCycle = 3600;    // the diagnostic cycle
// Real time without any step of the virtual clock after which the soak
// reports the agent stuck.
constexpr auto kStall = std::chrono::seconds(60);

const char *const kUsage =
    "usage: soak [--days N] [--out DIR] [--build DIR] [--tls DIR] [--agent PROGRAM]\n"
    "  --days N    simulated days (default 30)\n"
    "  --out DIR   logs, records and the report (default BUILD/soak)\n"
    "  --build DIR the build folder holding the programs (default: this one's)\n"
    "  --tls DIR   management servers over HTTPS with the certificates of\n"
    "              dev/tls/make-certs.sh DIR, whose authority the runner trusts\n"
    "  --agent PROGRAM  the agent to soak (default BUILD/agent/qorbe_agent)\n"
    "Runs inside dev/isolate with dltool as /usr/bin/axel: ./gateway soak [DAYS].\n";

void say(const char *f, ...) __attribute__((format(printf, 1, 2)));
void say(const char *f, ...) {
  va_list ap;
  va_start(ap, f);
  std::vprintf(f, ap);
  va_end(ap);
  std::fflush(stdout);
}

double realSeconds() {
  using namespace std::chrono;
  static const steady_clock::time_point start = steady_clock::now();
  return duration<double>(steady_clock::now() - start).count();
}

std::string loadAverage() {
  std::string text;
  if (!readBounded("/proc/loadavg", 256, text)) return "?";
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

struct Options {
  int days = 30;
  std::string build = GW_BUILD_DIR;
  std::string out;
  std::string tls;    // the certificates' folder; empty: plain HTTP
  std::string agent;  // the program; empty: the build's
};

bool parseOptions(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return false;
    std::string v = argv[++i];
    if (a == "--days") {
      char *end = nullptr;
      long d = std::strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end || d < 1 || d > 3650) return false;
      o.days = static_cast<int>(d);
    } else if (a == "--out") {
      o.out = v;
    } else if (a == "--build") {
      o.build = v;
    } else if (a == "--tls") {
      o.tls = v;
    } else if (a == "--agent") {
      o.agent = v;
    } else {
      return false;
    }
  }
  if (o.out.empty()) o.out = o.build + "/soak";
  if (o.agent.empty()) o.agent = o.build + "/agent/qorbe_agent";
  return true;
}

// A child process with extra environment entries, both its output streams
// appended to a file; the end of the object sends `stop` (then SIGKILL after
// 10 s) to a child still running.
std::unique_ptr<gwtest::Child> start(const std::vector<std::string> &argv,
                                     const std::vector<std::string> &env, const std::string &output,
                                     int stop = SIGKILL) {
  auto child =
      std::make_unique<gwtest::Child>(argv, gwtest::Options{.env = env,
                                                            .input = false,
                                                            .out = gwtest::Sink::appendTo(output),
                                                            .err = gwtest::Sink::output(),
                                                            .stopSignal = stop});
  if (!child->started()) child.reset();
  return child;
}

// The pid of a child still known (0 otherwise).
pid_t pidOf(const std::unique_ptr<gwtest::Child> &child) { return child ? child->pid() : 0; }

bool readFile(const std::string &path, std::string &out) {
  // The records of a month are a few tens of MiB; more is a runaway.
  return readBounded(path, size_t{1} << 30, out);
}

class Soak {
 public:
  explicit Soak(const Options &o) : opt_(o) {}
  int run();

 private:
  bool prepare();
  bool startSim(const Window *w);
  bool startAgent();
  bool waitUntil(int64_t second);
  bool phoneApp();
  void sample(int64_t at);
  bool counters(Counters &c);
  void stopAll();
  int finish(const Counters &before, const Counters &after);
  std::string path(const char *relative) const { return opt_.build + "/" + relative; }
  std::vector<std::string> notTheAgents(std::vector<std::string> more = {}) const;
  int64_t epochNs(int64_t second) const { return (startEpoch_ + second) * kNs; }

  Options opt_;
  const std::string work_ = "/tmp/soak";
  std::string clockFile_, runLog_, record_;
  fc_shared *clock_ = nullptr;
  int slot_ = -1;
  int64_t startEpoch_ = 0;
  std::unique_ptr<gwtest::Child> agent_, sim_;
  int simStarts_ = 0;
  std::vector<Sample> samples_;
  Schedule schedule_;
  std::string failure_;  // why the run itself could not go on
  std::string loadStart_;
};

bool Soak::prepare() {
  if (!std::getenv("MIB_STORE")) {
    failure_ = "no private store (MIB_STORE): run through ./gateway soak, inside dev/isolate";
    return false;
  }
  std::string axel;
  if (!readBounded("/usr/bin/axel", 1 << 20, axel) ||
      axel.find("QORBE_axel_result") == std::string::npos) {
    failure_ = "/usr/bin/axel is not dltool: run inside dev/isolate --bin axel=.../dltool";
    return false;
  }
  for (const std::string &p : {opt_.agent, path("dev/qorbe_sim/qorbe_sim"),
                               path("dev/qorbe_app/qorbe_app"), path("tests/soak/libsoak_time.so")})
    if (access(p.c_str(), R_OK) != 0) {
      failure_ = p + " is missing: build first";
      return false;
    }
  mkdir(work_.c_str(), 0755);
  if (mkdir(opt_.out.c_str(), 0755) != 0 && errno != EEXIST) {
    failure_ = opt_.out + ": " + std::strerror(errno);
    return false;
  }
  for (const char *f : {"agent.log", "sim.log", "record.jsonl", "runs.jsonl", "app.log",
                        "samples.tsv", "report.txt"})
    (void)unlink((opt_.out + "/" + f).c_str());
  clockFile_ = work_ + "/clock";
  runLog_ = opt_.out + "/runs.jsonl";
  record_ = opt_.out + "/record.jsonl";

  // The run starts at this minute of the real calendar, so certificates
  // made for the test are valid in its time.
  startEpoch_ = static_cast<int64_t>(::time(nullptr)) / 60 * 60;
  clock_ = fc_create(clockFile_.c_str(), startEpoch_ * kNs, 120 * kNs);
  if (!clock_) {
    failure_ = clockFile_ + ": " + std::strerror(errno);
    return false;
  }
  slot_ = fc_join(clock_, getpid(), gettid());

  // A short inform interval; a diagnostic cycle every hour.
  int32_t interval = kInterval, cycle = kCycle;
  if (mib_set(MIB_QORBE_INFORM_INTERVAL, &interval) == 0 ||
      mib_set(MIB_QORBE_DIAG_CYCLE, &cycle) == 0 ||
      mib_set(MIB_QORBE_TRACEROUTE_HOST, "127.0.0.1") == 0 ||
      mib_update(MIB_UPDATE_CURRENT, 0) == 0) {
    failure_ = "cannot set up the store";
    return false;
  }
  if (!opt_.tls.empty()) {
    if (access((opt_.tls + "/server.pem").c_str(), R_OK) != 0 ||
        access((opt_.tls + "/expired.pem").c_str(), R_OK) != 0) {
      failure_ = opt_.tls + " holds no certificates of dev/tls/make-certs.sh";
      return false;
    }
    if (mib_set(MIB_QORBE_SERVER_URL, "https://127.0.0.1:18080/inform") == 0 ||
        mib_set(MIB_QORBE_SERVER_BACKUP_URL, "https://127.0.0.1:18081/inform") == 0 ||
        mib_update(MIB_UPDATE_CURRENT, 0) == 0) {
      failure_ = "cannot set the server URLs";
      return false;
    }
  }
  schedule_ = makeSchedule(opt_.days, !opt_.tls.empty());
  std::string bad = validate(schedule_, opt_.days);
  if (!bad.empty()) {
    failure_ = "schedule: " + bad;
    return false;
  }
  return true;
}

// The entries of /tmp that are not the agent's: the soak's work folder and
// store, and whatever holds the build, the agent, the certificates or the
// report when they lie under /tmp (a clone there, which the isolation runner
// keeps visible), besides `more`.
std::vector<std::string> Soak::notTheAgents(std::vector<std::string> more) const {
  more.insert(more.end(), {"soak", "mib"});
  for (const std::string &p : {opt_.build, opt_.agent, opt_.tls, opt_.out}) {
    if (p.empty()) continue;
    std::error_code ec;
    const std::string full = std::filesystem::weakly_canonical(p, ec).string();
    if (ec || full.rfind("/tmp/", 0) != 0) continue;
    more.push_back(full.substr(5, full.find('/', 5) - 5));
  }
  return more;
}

bool Soak::startSim(const Window *w) {
  sim_.reset();  // its last record written before the next one appends
  std::string ready = work_ + "/ready." + std::to_string(++simStarts_);
  // A download of 1 MB at 1 Gbit/s lasts 8 ms: long enough for the tool to
  // take its sample (a download within one millisecond gives it none).
  std::vector<std::string> argv{path("dev/qorbe_sim/qorbe_sim"),
                                "--record",
                                record_,
                                "--ready",
                                ready,
                                "--size",
                                "1M",
                                "--rate",
                                "1G",
                                "--hang-ms",
                                std::to_string(kHangMs),
                                "--dashboard-port",
                                "0"};
  if (!opt_.tls.empty()) {
    // The management ports only: the speed-test URLs stay http://, as the
    // agent builds them.
    const std::string cert = opt_.tls + (w && w->expiredCertificate ? "/expired" : "/server");
    argv.insert(argv.end(), {"--tls-cert", cert + ".pem", "--tls-key", cert + ".key"});
  }
  if (w) {
    for (auto [name, port] : {std::pair{"primary", &w->primary}, {"backup", &w->backup}}) {
      if (port->kind == Port::kRefused) argv.insert(argv.end(), {"--refuse", name});
      if (port->kind == Port::kFault)
        argv.insert(argv.end(), {"--fault", std::string(name) + "=" + port->step});
    }
  }
  argv.push_back("auto");
  sim_ = start(argv,
               {"LD_PRELOAD=" + path("tests/soak/libsoak_time.so"), "FASTCLOCK=" + clockFile_,
                "FASTCLOCK_ROLE=observer"},
               opt_.out + "/sim.log", SIGTERM);
  for (int i = 0; sim_ && i < 2000; ++i) {
    if (access(ready.c_str(), F_OK) == 0) {
      (void)unlink(ready.c_str());
      return true;
    }
    if (!sim_->running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  failure_ = "the simulator did not start (see sim.log)";
  return false;
}

bool Soak::startAgent() {
  std::vector<std::string> env{"LD_PRELOAD=" + path("tests/soak/libsoak_time.so"),
                               "FASTCLOCK=" + clockFile_,
                               "FASTCLOCK_ROLE=participant",
                               "FASTCLOCK_RUNLOG=" + runLog_,
                               "FASTCLOCK_SCALED=curl",
                               "FASTCLOCK_SCALE=" + std::to_string(kCurlScale)};
  // The test authority is in the isolated system trust store, where curl
  // looks; pointing curl at it alone spares each of its thousands of runs
  // reading the system's hundred-odd authorities (some 40 ms of CPU a run,
  // a third of the soak), and verification stays as strict.
  if (!opt_.tls.empty()) env.push_back("CURL_CA_BUNDLE=" + opt_.tls + "/ca.pem");
  agent_ = start({opt_.agent}, env, opt_.out + "/agent.log", SIGINT);
  if (!agent_) {
    failure_ = "cannot start the agent";
    return false;
  }
  // The agent takes part in time from its first instruction: until its
  // main thread has its slot, time must not move.
  for (int i = 0; i < 2000; ++i) {
    for (int s = 0; s < clock_->used; ++s)
      if (__atomic_load_n(&clock_->slots[s].state, __ATOMIC_ACQUIRE) != FC_FREE &&
          clock_->slots[s].pid == agent_->pid())
        return true;
    if (!agent_->running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  failure_ = "the agent never joined the clock (is the time shim loaded?)";
  return false;
}

// Lets time run to `second` of the run; false when the agent ended or time
// stood still too long (failure_ says which).
bool Soak::waitUntil(int64_t second) {
  fc_sleep_begin(clock_, slot_, epochNs(second) + kNs / 2, "runner");
  int64_t seen = fc_now(clock_);
  auto moved = std::chrono::steady_clock::now();
  for (;;) {
    if (fc_sleep_wait(clock_, slot_, 1000)) return true;
    for (std::unique_ptr<gwtest::Child> *child : {&agent_, &sim_}) {
      if (!*child || (*child)->running()) continue;
      const int status = (*child)->wait(std::chrono::milliseconds(0));
      (void)fc_sleep_cancel(clock_, slot_);
      child->reset();
      failure_ = std::string(child == &agent_ ? "the agent" : "the simulator") + " ended (status " +
                 std::to_string(status) + ") at " + when(fc_now(clock_) / kNs - startEpoch_);
      return false;
    }
    if (fc_now(clock_) != seen) {
      seen = fc_now(clock_);
      moved = std::chrono::steady_clock::now();
      continue;
    }
    if (fc_reclaim(clock_) > 0) continue;
    if (std::chrono::steady_clock::now() - moved > kStall) {
      (void)fc_sleep_cancel(clock_, slot_);
      char threads[8192];
      fc_describe(clock_, threads, sizeof threads);
      failure_ = "time stood still for a minute at " + when(seen / kNs - startEpoch_) +
                 "; the clock's threads:\n" + threads;
      return false;
    }
  }
}

bool Soak::phoneApp() {
  auto app = start({path("dev/qorbe_app/qorbe_app"), "Longitude:=116.39713", "Latitude:=39.91653",
                    "Elevation:=50", "HorizontalError:=5", "AreaCode=010"},
                   {}, opt_.out + "/app.log");
  const int status = app ? app->wait(std::chrono::seconds(30)) : -2;  // the end of app stops it
  if (status != 0) {
    failure_ = "the phone app got no answer (status " + std::to_string(status) + ", see app.log)";
    return false;
  }
  return true;
}

void Soak::sample(int64_t at) {
  Sample s = sampleProcess(pidOf(agent_), "/tmp", notTheAgents());
  s.at = at;
  samples_.push_back(s);
  std::ofstream f(opt_.out + "/samples.tsv", std::ios::app);
  if (samples_.size() == 1)
    f << "at\tthreads\tfds\tchildren\tzombies\trss_kb\ttmp_files\ttmp_names\n";
  f << at << '\t' << s.threads << '\t' << s.fds << '\t' << s.children << '\t' << s.zombies << '\t'
    << s.rssKb << '\t' << s.tmpFiles << '\t';
  for (const std::string &n : s.tmpNames) f << n << ' ';
  f << '\n';
}

bool Soak::counters(Counters &c) {
  struct Item {
    int id;
    int64_t *to;
  };
  for (Item i :
       {Item{MIB_QORBE_SUCCESS_INFORM, &c.successInform},
        Item{MIB_QORBE_FAIL_INFORM, &c.failInform}, Item{MIB_QORBE_SUCCESS_TASK, &c.successTask},
        Item{MIB_QORBE_FAIL_TASK, &c.failTask}, Item{MIB_QORBE_SUCCESS_RESULT, &c.successResult},
        Item{MIB_QORBE_FAIL_RESULT, &c.failResult}}) {
    int32_t v = 0;
    if (mib_get(i.id, &v) == 0) return false;
    *i.to = v;
  }
  return true;
}

void Soak::stopAll() {
  if (agent_) {
    const pid_t pid = agent_->pid();
    agent_.reset();
    fc_leave_pid(clock_, pid);
  }
  sim_.reset();
}

int Soak::run() {
  say("soak: %d simulated day%s of qorbe_agent against qorbe_sim over %s (inform interval "
      "%llds, diagnostic cycle %llds)\n",
      opt_.days, opt_.days == 1 ? "" : "s", opt_.tls.empty() ? "HTTP" : "HTTPS",
      static_cast<long long>(kInterval), static_cast<long long>(kCycle));
  loadStart_ = loadAverage();
  say("      machine: %u processors, load %s\n", std::thread::hardware_concurrency(),
      loadStart_.c_str());
  realSeconds();
  Counters before;
  if (!prepare() || !counters(before) || !startSim(nullptr) || !startAgent()) {
    say("soak: cannot run: %s\n", failure_.c_str());
    stopAll();
    return 2;
  }
  say("      logs, records and samples in %s\n\n", opt_.out.c_str());

  // The runner's moments: every hour a sample, every window's start and
  // end, every event.  Each comes a fraction of a second after the whole
  // second, when none of the agent's threads (which wake on whole seconds)
  // is running.
  struct Moment {
    int64_t at;
    int order;  // at the same second: ends before starts before events before samples
    const Window *start, *end;
    const Event *event;
  };
  std::vector<Moment> moments;
  for (const Window &w : schedule_.windows) {
    moments.push_back({w.start, 1, &w, nullptr, nullptr});
    moments.push_back({w.end(), 0, nullptr, &w, nullptr});
  }
  for (const Event &e : schedule_.events) moments.push_back({e.at, 2, nullptr, nullptr, &e});
  const int64_t end = opt_.days * kDay;
  for (int64_t h = kHour; h <= end; h += kHour)
    moments.push_back({h, 3, nullptr, nullptr, nullptr});
  std::stable_sort(moments.begin(), moments.end(), [](const Moment &a, const Moment &b) {
    return a.at != b.at ? a.at < b.at : a.order < b.order;
  });

  bool ok = true;
  for (const Moment &m : moments) {
    if (!(ok = waitUntil(m.at))) break;
    if (m.end) {
      say("  %s  end: %s\n", when(m.at).c_str(), m.end->what.c_str());
      // A window ending where the next begins hands over at its start.
      const Window *now = windowAt(schedule_, m.at);
      if (!now && !(ok = startSim(nullptr))) break;
    } else if (m.start) {
      say("  %s  %s\n", when(m.at).c_str(), m.start->what.c_str());
      if (!(ok = startSim(m.start))) break;
    } else if (m.event) {
      say("  %s  %s\n", when(m.at).c_str(), m.event->what.c_str());
      if (m.event->kind == Event::kPhoneApp)
        ok = phoneApp();
      else
        ok = startSim(windowAt(schedule_, m.at));
      if (!ok) break;
    } else {
      sample(m.at);
      if (m.at % kDay == 0) {
        Counters c;
        (void)counters(c);
        const Sample &s = samples_.back();
        say("  %s  informs %lld delivered, %lld failed; results %lld/%lld; tasks %lld/%lld | "
            "threads %d, fds %d, RSS %lld KiB | %.0f s real\n",
            when(m.at).c_str(), static_cast<long long>(c.successInform),
            static_cast<long long>(c.failInform), static_cast<long long>(c.successResult),
            static_cast<long long>(c.failResult), static_cast<long long>(c.successTask),
            static_cast<long long>(c.failTask), s.threads, s.fds, static_cast<long long>(s.rssKb),
            realSeconds());
      }
    }
  }
  if (!ok) {
    say("\nsoak: FAILED: %s\n", failure_.c_str());
    stopAll();
    return 1;
  }
  Counters after;
  (void)counters(after);
  return finish(before, after);
}

int Soak::finish(const Counters &before, const Counters &after) {
  const double taken = realSeconds();
  // What the agent left in /tmp, while it still runs (its last exchange
  // long over): its two result files stay by design until the next cycle
  // replaces them; anything else is left behind.
  std::vector<std::string> left =
      entriesOf("/tmp", notTheAgents({"QORBE_axel_result", "QORBE_traceroute_result"}));
  Stat agentStat;
  std::string statText;
  bool haveStat = readBounded("/proc/" + std::to_string(pidOf(agent_)) + "/stat", 4096, statText) &&
                  parseStat(statText, agentStat);
  stopAll();
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  auto seconds = [](const rusage &r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double agentOwn = haveStat ? static_cast<double>(agentStat.ownTicks) / tick : 0;
  const double agentChildren = haveStat ? static_cast<double>(agentStat.childTicks) / tick : 0;

  Verdict tmp{"no leftover /tmp file", left.empty(), {}};
  std::string names;
  for (const std::string &n : left) names += " " + n;
  tmp.lines.push_back(left.empty() ? "only the agent's two result files, replaced every cycle"
                                   : "left behind:" + names);

  Verdict store{"the store passes its integrity check", false, {}};
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(std::getenv("MIB_STORE"), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        const char *t = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        store.lines.push_back(t ? t : "?");
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  store.ok = store.lines.size() == 1 && store.lines[0] == "ok";

  std::string text;
  Lines<Arrival> record;
  Lines<Run> runs;
  if (readFile(record_, text)) record = parseRecord(text);
  if (readFile(runLog_, text)) runs = parseRunLog(text);
  Verdict readable{"the record and the run log read whole", record.bad == 0 && runs.bad == 0, {}};
  readable.lines.push_back(std::to_string(record.items.size()) + " messages in the record, " +
                           std::to_string(runs.items.size()) + " children in the run log");
  if (record.bad)
    readable.lines.push_back(std::to_string(record.bad) +
                             " record lines unreadable, first: " + record.firstBad);
  if (runs.bad)
    readable.lines.push_back(std::to_string(runs.bad) +
                             " run log lines unreadable, first: " + runs.firstBad);

  Params p;
  p.startEpoch = startEpoch_;
  p.endEpoch = startEpoch_ + opt_.days * kDay;
  p.interval = kInterval;
  p.cycle = kCycle;
  p.hangMs = kHangMs;
  Counters delta{after.successInform - before.successInform, after.failInform - before.failInform,
                 after.successTask - before.successTask,     after.failTask - before.failTask,
                 after.successResult - before.successResult, after.failResult - before.failResult};

  std::vector<Verdict> verdicts{readable};
  for (Verdict &v : checkCounts(runs.items, record.items, delta, p)) verdicts.push_back(v);
  verdicts.push_back(checkInformsKeepComing(runs.items, record.items, schedule_, p));
  verdicts.push_back(checkCertificates(runs.items, record.items, schedule_, p));
  verdicts.push_back(checkSamples(samples_, Bounds{}));
  verdicts.push_back(tmp);
  verdicts.push_back(store);
  // The time is a figure, not a verdict: it depends on how loaded the
  // machine is, and a hung agent is caught by the clock standing still.
  const double perMonth = taken / opt_.days * 30;
  std::string timeLine = format("real time %.0f s for %d days: %.0f s a month (goal 480 s)%s",
                                taken, opt_.days, perMonth, perMonth <= 480 ? "" : "  <- over");
  std::string loadLine = "load " + loadStart_ + " at the start and " + loadAverage() +
                         " at the end, on " + std::to_string(std::thread::hardware_concurrency()) +
                         " processors";
  std::string cpuLine = format(
      "CPU: agent %.1f s, its children (curl, download, traceroute) %.1f s, the "
      "simulator and phone app %.1f s, this runner %.1f s",
      agentOwn, agentChildren, seconds(children) - agentOwn - agentChildren, seconds(self));

  say("\n");
  bool all = true;
  std::ofstream report(opt_.out + "/report.txt");
  for (const Verdict &v : verdicts) {
    all = all && v.ok;
    std::string head = std::string(v.ok ? "  OK      " : "  FAILED  ") + v.name + "\n";
    say("%s", head.c_str());
    report << head;
    for (const std::string &l : v.lines) {
      say("            %s\n", l.c_str());
      report << "            " << l << "\n";
    }
  }
  for (const std::string &l : {timeLine, loadLine, cpuLine}) {
    say("  %s\n", l.c_str());
    report << "  " << l << "\n";
  }
  say("\nsoak: %s\n", all ? "every check holds" : "FAILED");
  return all ? 0 : 1;
}

}  // namespace
}  // namespace soak

int main(int argc, char **argv) {
  soak::Options o;
  if (!soak::parseOptions(argc, argv, o)) {
    std::fputs(soak::kUsage, stderr);
    return 2;
  }
  // The runner's own children (simulator, agent, phone app) are waited for
  // one by one; a write to a pipe that has gone must not end it.
  signal(SIGPIPE, SIG_IGN);
  return soak::Soak(o).run();
}
