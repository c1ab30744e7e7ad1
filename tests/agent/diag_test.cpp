// The diagnostic cycle against the simulator, through the real curl, the
// download tool (dltool, in place as /bin/axel) and the real traceroute, with
// the agent's time controlled: the speed request with its retries, the
// download, the traceroute and the result posts with their Get answers,
// retry codes and the running total shared within a speed task.
#include "diag.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent.h"
#include "diag_parse.h"
#include "harness.h"
#include "json_qorbe.h"
#include "mib.h"
#include "virtual_clock.h"

namespace {

using namespace qtest;

constexpr int64_t kStart = 1700000000;
const std::string kUuid = "2d3c8f7e-8a9b-11ee-b9d1-001a2b3c4d5e";

const std::string kDigest = md5Hex(kUuid);
const std::string kSpeedUrl = "http://127.0.0.1:18090/speedtest/" + kDigest;
const std::string kSpeedBackupUrl = "http://127.0.0.1:18091/speedtest/" + kDigest;

// Processes of this namespace whose name is "axel", and this process's
// children that have ended but were never reaped.
int processes(bool axel) {
  int n = 0;
  DIR *proc = opendir("/proc");
  while (dirent *e = proc ? readdir(proc) : nullptr) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string comm = stat.substr(open + 1, close - open - 1);
    char state = 0;
    int ppid = 0;
    std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid);
    if (axel ? comm == "axel" : (ppid == getpid() && state == 'Z')) ++n;
  }
  if (proc) closedir(proc);
  return n;
}

bool settledProcesses() {
  // The platform reaps a child it did not wait for on a thread of its own:
  // give it a moment (real time) to do so.
  for (int i = 0; i < 200; ++i) {
    if (processes(true) == 0 && processes(false) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class Diag : public ::testing::Test {
 protected:
  void SetUp() override {
    prepareDevice(kUuid);
    setText(MIB_QORBE_SPEED_URL, kSpeedUrl);
    setText(MIB_QORBE_SPEED_BACKUP_URL, kSpeedBackupUrl);
    setText(MIB_QORBE_TRACEROUTE_HOST, "127.0.0.1");
    clock_ = &VirtualClock::install(kStart, 1000);
  }

  // Lets the agent's time run until every task has ended, one wake-up at a
  // time.  While the download tool runs (in real time), each agent second
  // takes 250 ms, so the agent's 60-second wait for the tool's file is 15
  // real seconds (room for an emulated target); otherwise time jumps from
  // wake-up to wake-up.
  bool drive(bool paced = true) {
    auto until = std::chrono::steady_clock::now() + VirtualClock::kBound;
    while (clock_->participants() > 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      int64_t now = clock_->nowMs(), next = INT64_MAX;
      for (const auto &s : clock_->sleeps())
        if (s.startMs + s.ms > now) next = std::min(next, s.startMs + s.ms);
      clock_->runUntil(next == INT64_MAX ? now / 1000 : (next + 999) / 1000, VirtualClock::kBound);
      if (paced && processes(true) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return true;
  }

  // The waits (seconds) of the agent's threads, the tool polls left out.
  std::vector<int64_t> waits() {
    std::vector<int64_t> out;
    for (const auto &s : clock_->sleeps())
      if (s.ms >= 10000) out.push_back(s.ms / 1000);
    return out;
  }

  static std::vector<Arrival> only(const std::vector<Arrival> &all, const std::string &method) {
    std::vector<Arrival> out;
    for (const Arrival &a : all)
      if (a.method == method) out.push_back(a);
    return out;
  }

  VirtualClock *clock_ = nullptr;
  LogCapture log_;
};

// The result object of a posted result message (element 1).
struct Posted {
  json_object *root = nullptr;
  explicit Posted(const std::string &body) : root(json_tokener_parse(body.c_str())) {}
  ~Posted() { json_object_put(root); }
  // The member at path; found is false when it is absent (a present null
  // member is found with a null value).
  json_object *at(std::initializer_list<const char *> path, bool *found = nullptr) const {
    json_object *v = root ? json_object_array_get_idx(root, 1) : nullptr;
    bool ok = v != nullptr;
    for (const char *key : path) {
      json_object *next = nullptr;
      ok = v && json_object_object_get_ex(v, key, &next);
      v = next;
    }
    if (found) *found = ok;
    return v;
  }
  std::string text(std::initializer_list<const char *> path) const {
    bool found = false;
    json_object *v = at(path, &found);
    return found ? json_object_to_json_string_ext(
                       v, JSON_C_TO_STRING_SPACED | JSON_C_TO_STRING_NOSLASHESCAPE)
                 : "<absent>";
  }
};

// ---- Speed request ---------------------------------------------------------------

TEST_F(Diag, SpeedRequestIsRetriedWithinTheCycle) {
  struct Case {
    int32_t cycle;
    std::vector<std::string> servers;
    std::vector<int64_t> waits;
  } cases[] = {
      {0, {"speed-primary"}, {}},
      // Waits of 10 and 20; the third (40) would exceed 30.
      {30, {"speed-primary", "speed-backup", "speed-primary"}, {10, 20}},
  };
  int32_t failed = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cycle);
    Sim sim({"--speed-then", "status:404", "--then", "empty"});
    ASSERT_TRUE(sim.ready());
    size_t sleepsBefore = waits().size();
    qorbe_diag_cycle = c.cycle;
    QORBESpeedDiagnostics.TaskStatus = 1;
    ASSERT_EQ(StartQORBESpeedTaskThread(), 0);
    ASSERT_TRUE(drive());
    auto requests = only(sim.arrivals(), "SpeedRequest");
    ASSERT_EQ(requests.size(), c.servers.size());
    for (size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].server, c.servers[i]);
      EXPECT_EQ(requests[i].body, "[ \"" + kDigest + "\" ]");
    }
    std::vector<int64_t> w = waits();
    EXPECT_EQ(std::vector<int64_t>(w.begin() + static_cast<long>(sleepsBefore), w.end()), c.waits);
    // The task fails without a download or a result post; TaskStatus stays.
    EXPECT_EQ(getI32(MIB_QORBE_FAIL_TASK), ++failed);
    EXPECT_EQ(only(sim.arrivals(), "Result").size(), 0u);
    EXPECT_EQ(only(sim.arrivals(), "Download").size(), 0u);
    EXPECT_EQ(QORBESpeedDiagnostics.TaskStatus, 1);
  }
  EXPECT_EQ(log_.count("result task in requesting speed url\n"), 2u);
  EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_TASK), 0);
  EXPECT_EQ(getI32(MIB_QORBE_FAIL_RESULT), 0);
}

// ---- Download and result ----------------------------------------------------------

TEST_F(Diag, DownloadsFromWhereTheAnswerPointsAndPostsTheResult) {
  struct Case {
    std::vector<std::string> speed;  // the speed server's answers
    std::string destUrl, destIp, downloadServer;
  } cases[] = {
      // 200: the URL that answered (here the backup, after a 404 on the primary).
      {{"status:404", "ok"}, kSpeedBackupUrl, "127.0.0.1", "speed-backup"},
      {{"302"}, "http://127.0.0.1:18090/download/" + kDigest, "127.0.0.1", "speed-primary"},
      {{"301:second"}, "http://127.0.0.2:18092/download/" + kDigest, "127.0.0.2", "second"},
  };
  int32_t n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.destUrl);
    std::vector<std::string> args = {"--rate", "16M", "--size", "1M", "--then", "empty"};
    for (const std::string &s : c.speed) args.insert(args.end(), {"--speed", s});
    Sim sim(args);
    ASSERT_TRUE(sim.ready());
    qorbe_diag_cycle = 300;
    QORBESpeedDiagnostics.TaskStatus = 0;
    ASSERT_EQ(StartQORBESpeedTaskThread(), 0);
    ASSERT_TRUE(drive());
    ++n;
    auto downloads = only(sim.arrivals(), "Download");
    ASSERT_FALSE(downloads.empty());
    for (const Arrival &d : downloads) EXPECT_EQ(d.server, c.downloadServer);
    auto results = only(sim.arrivals(), "Result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].server, "primary");  // the management server, not the speed-test server
    Posted r(results[0].body);
    EXPECT_EQ(r.text({"ObjectPath"}), "\"QORBE.SiteSpeed\"");
    EXPECT_EQ(r.text({"TaskStatus"}), "0");
    const auto site = [&r](const char *key) {
      return r.text({"Params", "QORBE", "SiteSpeedResult", key});
    };
    EXPECT_EQ(site("DestUrl"), "\"" + c.destUrl + "\"");
    EXPECT_EQ(site("DestIP"), "\"" + c.destIp + "\"");
    EXPECT_EQ(site("Threads"), "4");
    EXPECT_EQ(site("Error"), "null");
    json_object *table = r.at({"Params", "QORBE", "SiteSpeedResult", "SpeedTable"});
    ASSERT_TRUE(table && json_object_is_type(table, json_type_array));
    ASSERT_GT(json_object_array_length(table), 0u);
    for (size_t i = 0; i < json_object_array_length(table); ++i)
      EXPECT_GT(json_object_get_int(json_object_array_get_idx(table, i)), 0);
    EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_TASK), n);
    EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_RESULT), n);
    // The tool was ended and reaped: nothing stays behind.
    EXPECT_TRUE(settledProcesses());
  }
  EXPECT_EQ(log_.count("end of session\n"), 3u);
  EXPECT_EQ(getI32(MIB_QORBE_FAIL_TASK), 0);
}

TEST_F(Diag, ToolThatNeverFinishesIsEndedAfterSixtySeconds) {
  // A server that takes the connection and never answers.
  int hang = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(18099);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(hang, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ASSERT_EQ(bind(hang, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(hang, 8), 0);
  Sim sim({"--speed", "loc:302:http://127.0.0.1:18099/hang", "--then", "empty"});
  ASSERT_TRUE(sim.ready());
  qorbe_diag_cycle = 300;
  ASSERT_EQ(StartQORBESpeedTaskThread(), 0);
  ASSERT_TRUE(drive(false));
  close(hang);
  EXPECT_EQ(log_.count("<QORBE_parse_axel_results>:Open result file failed, give up\n"), 1u);
  auto results = only(sim.arrivals(), "Result");
  ASSERT_EQ(results.size(), 1u);
  Posted r(results[0].body);
  EXPECT_EQ(r.text({"TaskStatus"}), "2");
  EXPECT_EQ(r.text({"Params", "QORBE", "SiteSpeedResult", "Error"}),
            R"({ "ErrorCode": 2, "DNSErrorCode": 0, "NetErrorCode": 1, "HTTPErrorCode": 0 })");
  EXPECT_EQ(getI32(MIB_QORBE_FAIL_TASK), 1);
  EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_RESULT), 1);
  EXPECT_TRUE(settledProcesses());
}

// ---- Traceroute ---------------------------------------------------------------------

TEST_F(Diag, TracerouteRunsTheRealToolAndPostsItsHops) {
  Sim sim({"--then", "empty"});
  ASSERT_TRUE(sim.ready());
  qorbe_diag_cycle = 300;
  setText(MIB_QORBE_TRACEROUTE_HOST, "127.0.0.2");
  ASSERT_EQ(StartQORBETracerouteTaskThread(), 0);
  ASSERT_TRUE(drive());
  auto results = only(sim.arrivals(), "Result");
  ASSERT_EQ(results.size(), 1u);
  Posted r(results[0].body);
  EXPECT_EQ(r.text({"ObjectPath"}), "\"QORBE.TraceRoute\"");
  EXPECT_EQ(r.text({"TaskStatus"}), "0");
  const auto tr = [&r](const char *key) {
    return r.text({"Params", "QORBE", "TraceRouteResult", key});
  };
  EXPECT_EQ(tr("DestIP"), "\"127.0.0.2\"");
  EXPECT_EQ(tr("MaxTTL"), "1");
  EXPECT_EQ(tr("PacketSize"), "38");
  EXPECT_EQ(tr("Method"), "\"tcp\"");
  EXPECT_EQ(tr("Error"), "null");
  json_object *hop =
      json_object_array_get_idx(r.at({"Params", "QORBE", "TraceRouteResult", "PathTable"}), 0);
  ASSERT_TRUE(hop);
  ASSERT_EQ(json_object_array_length(hop), 6u);
  for (size_t i = 0; i < 6; i += 2) {
    EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(hop, i)), "127.0.0.2");
    json_object *time = json_object_array_get_idx(hop, i + 1);
    // Each time as the tool printed it: a number in the message.
    ASSERT_TRUE(time);
    EXPECT_TRUE(qorbe::isJsonNumber(json_object_get_string(time))) << json_object_get_string(time);
  }
  EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_TASK), 1);
  EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_RESULT), 1);
  EXPECT_EQ(log_.count("end of session traceroute\n"), 1u);
}

TEST_F(Diag, TracerouteHostsThatCannotBeResolved) {
  struct Case {
    const char *host;
    int result;
  } cases[] = {
      {"-n", 5},  // would be an option to the tool: no such host
      {"", 5},
      {"--help", 5},
      {"no-such-host.invalid", 0},  // 4 or 5, as the resolver of the runner answers
  };
  int32_t failed = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host);
    Sim sim({"--then", "empty"});
    ASSERT_TRUE(sim.ready());
    setText(MIB_QORBE_TRACEROUTE_HOST, c.host);
    unlink(QORBE_TRACEROUTE_OUTPUT);
    QORBETraceDiagnostics.TaskStatus = 0;
    ASSERT_EQ(StartQORBETracerouteTaskThread(), 0);
    ASSERT_TRUE(drive());
    if (c.result)
      EXPECT_EQ(QORBETraceDiagnostics.result, c.result);
    else
      EXPECT_TRUE(QORBETraceDiagnostics.result == 4 || QORBETraceDiagnostics.result == 5);
    EXPECT_NE(access(QORBE_TRACEROUTE_OUTPUT, F_OK), 0);  // the tool never ran
    EXPECT_EQ(getI32(MIB_QORBE_FAIL_TASK), ++failed);
    auto results = only(sim.arrivals(), "Result");
    ASSERT_EQ(results.size(), 1u);
    Posted r(results[0].body);
    EXPECT_EQ(r.text({"TaskStatus"}), "2");
    const auto tr = [&r](const char *key) {
      return r.text({"Params", "QORBE", "TraceRouteResult", key});
    };
    EXPECT_EQ(tr("MaxTTL"), "0");
    EXPECT_EQ(tr("PathTable"), "[ ]");
    EXPECT_EQ(tr("DestIP"), "\"\"");
    std::string detail = QORBETraceDiagnostics.result == 5 ? "2" : "1";
    EXPECT_EQ(tr("Error"), "{ \"ErrorCode\": 1, \"DNSErrorCode\": " + detail +
                               ", \"NetErrorCode\": 0, \"HTTPErrorCode\": 0 }");
  }
}

// ---- Result post --------------------------------------------------------------------

TEST_F(Diag, ResultPostAnswers) {
  struct Case {
    const char *name;
    int32_t cycle;
    std::vector<std::string> steps;
    std::vector<std::string> methods;  // what reached the management server
    std::vector<std::string> servers;
    std::vector<int64_t> waits;
    int delivered, failed;
  } cases[] = {
      {"empty", 300, {"empty"}, {"Result"}, {"primary"}, {}, 1, 0},
      // A Get is answered at once and counts the result as delivered; the
      // empty answer to the GetResponse does not count it again.
      {"get",
       300,
       {"get:QORBE.Counter:7", "get3:QORBE.Interface:8", "empty"},
       {"Result", "GetResponse", "GetResponse"},
       {"primary", "primary", "primary"},
       {},
       1,
       0},
      {"retry",
       3600,
       {"code:-3", "code:-3", "code:-3", "empty"},
       {"Result", "Result", "Result", "Result"},
       {"primary", "backup", "primary", "backup"},
       {10, 20, 40},
       1,
       0},
      // Waits of 10 and 20 fit a cycle of 30; the next would not.
      {"retries run out",
       30,
       {"code:-4", "code:-3", "code:-3"},
       {"Result", "Result", "Result"},
       {"primary", "backup", "primary"},
       {10, 20},
       0,
       1},
      // Counted once: delivered at the Get, not failed when retries run out.
      {"get then retries",
       30,
       {"get:QORBE.Counter:9", "code:-3", "code:-3", "code:-3"},
       {"Result", "GetResponse", "GetResponse", "GetResponse"},
       {"primary", "primary", "backup", "primary"},
       {10, 20},
       1,
       0},
      // A reply that accepts the result (Code 0) delivers it; a refusal ends
      // the exchange with the result failed.
      {"code 0", 300, {"code:0"}, {"Result"}, {"primary"}, {}, 1, 0},
      {"refused", 300, {"code:1"}, {"Result"}, {"primary"}, {}, 0, 1},
      // An error page is no delivery either.
      {"error page",
       300,
       {"--fault", "primary=html:503", "empty"},
       {"Result", "Result"},
       {"primary", "backup"},
       {10},
       1,
       0},
      // A server error is no delivery: retried like a failed run.
      {"server error",
       300,
       {"status:503", "empty"},
       {"Result", "Result"},
       {"primary", "backup"},
       {10},
       1,
       0},
  };
  int32_t delivered = 0, failed = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.steps;
    args.insert(args.end(), {"--then", "code:-3"});
    Sim sim(args);
    ASSERT_TRUE(sim.ready());
    size_t sleepsBefore = waits().size();
    qorbe_diag_cycle = c.cycle;
    ASSERT_EQ(StartQORBETracerouteTaskThread(), 0);
    ASSERT_TRUE(drive());
    auto got = sim.arrivals();
    ASSERT_EQ(got.size(), c.methods.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].method, c.methods[i]) << i;
      EXPECT_EQ(got[i].server, c.servers[i]) << i;
    }
    if (c.methods.size() > 1 && c.methods[1] == "GetResponse") {
      Posted r(got[1].body);
      EXPECT_EQ(r.text({"ID"}), std::string(c.name) == "get" ? "7" : "9");
      EXPECT_EQ(r.text({"Code"}), "0");
    }
    std::vector<int64_t> w = waits();
    EXPECT_EQ(std::vector<int64_t>(w.begin() + static_cast<long>(sleepsBefore), w.end()), c.waits);
    delivered += c.delivered;
    failed += c.failed;
    EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_RESULT), delivered);
    EXPECT_EQ(getI32(MIB_QORBE_FAIL_RESULT), failed);
  }
}

TEST_F(Diag, SpeedResultPostContinuesTheRequestPhasesRunningTotal) {
  // Cycle 60; the request phase waits 10 and 20 (total 30).  The result post
  // then waits 10 (total 40) and 20 (total 60, not above 60), and its third
  // failure (40 more: 100) ends it as failed.
  Sim sim({"--speed", "status:404", "--speed", "status:404", "--speed", "ok", "--rate", "16M",
           "--size", "1M", "--then", "code:-3"});
  ASSERT_TRUE(sim.ready());
  qorbe_diag_cycle = 60;
  ASSERT_EQ(StartQORBESpeedTaskThread(), 0);
  ASSERT_TRUE(drive());
  auto got = sim.arrivals();
  EXPECT_EQ(only(got, "SpeedRequest").size(), 3u);
  auto results = only(got, "Result");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].server, "primary");
  EXPECT_EQ(results[1].server, "backup");
  EXPECT_EQ(results[2].server, "primary");
  EXPECT_EQ(waits(), (std::vector<int64_t>{10, 20, 10, 20}));
  EXPECT_EQ(log_.count("QORBE_speed_diagnostic_done: wait time 10, total 40, "), 1u);
  EXPECT_EQ(log_.count("QORBE_speed_diagnostic_done: wait time 20, total 60, "), 1u);
  EXPECT_EQ(log_.count("retry sent JSON, retry="), 2u);
  EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_TASK), 1);
  EXPECT_EQ(getI32(MIB_QORBE_FAIL_RESULT), 1);
  EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_RESULT), 0);
}

// The result post is an exchange of its own: the request phase's state, left
// on the record, never passes for a delivery when the first reply cannot be
// read.
TEST_F(Diag, SpeedResultAnsweredUnreadablyIsNotDelivered) {
  Sim sim({"--speed", "ok", "--rate", "16M", "--size", "1M", "raw:[ \"u\", { \"Code\": 0", "--then",
           "empty"});
  ASSERT_TRUE(sim.ready());
  qorbe_diag_cycle = 300;
  ASSERT_EQ(StartQORBESpeedTaskThread(), 0);
  ASSERT_TRUE(drive());
  EXPECT_EQ(only(sim.arrivals(), "Result").size(), 1u);
  EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_TASK), 1);
  EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_RESULT), 0);
  EXPECT_EQ(getI32(MIB_QORBE_FAIL_RESULT), 1);
  EXPECT_EQ(log_.count("receive nothing\n"), 1u);
}

// ---- Fixed /tmp names -----------------------------------------------------------------

TEST_F(Diag, PlantedLinksNeverRedirectAWrite) {
  const char *victim = "/tmp/victim";
  { std::ofstream(victim) << "keep"; }
  const char *names[] = {QORBE_TRACEROUTE_OUTPUT,      QORBE_TRACEROUTE_RESULT_HEAD,
                         QORBE_TRACEROUTE_RESULT_FILE, QORBE_SPEED_RESULT_HEAD,
                         QORBE_SPEED_RESULT_FILE,      QORBE_AXEL_RESULT_FILE};
  for (const char *name : names) ASSERT_EQ(symlink(victim, name), 0) << name;
  Sim sim({"--speed", "302:second", "--rate", "16M", "--size", "1M", "get:QORBE.Counter:3",
           "--then", "empty"});
  ASSERT_TRUE(sim.ready());
  qorbe_diag_cycle = 300;
  ASSERT_EQ(StartQORBESpeedTaskThread(), 0);
  ASSERT_EQ(StartQORBETracerouteTaskThread(), 0);
  ASSERT_TRUE(drive());
  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_TASK), 2);
  EXPECT_EQ(only(sim.arrivals(), "Result").size(), 2u);
  EXPECT_EQ(only(sim.arrivals(), "GetResponse").size(), 1u);
}

// ---- Messages -------------------------------------------------------------------------

TEST_F(Diag, ResultMessages) {
  QORBESpeedDiagResult d{};
  std::ifstream in(std::string(QORBE_DIAG_FIXTURES) + "/axel_ok.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  qorbe::diag::parseAxelResult(text, d);
  json_object *msg = create_speed_result_Json_object(&d);
  std::string s = qorbe::jsonText(msg);
  json_object_put(msg);
  EXPECT_EQ(
      s, "[ \"" + kUuid + "\", { \"RPCMethod\": \"Result\", \"ID\": " + std::to_string(kStart) +
             ", \"ObjectPath\": \"QORBE.SiteSpeed\", \"TaskStatus\": 0, \"Params\": { \"QORBE\": { "
             "\"SiteSpeedResult\": { \"DestUrl\": \"http:\\/\\/127.0.0.2:18092\\/download\\/abc\", "
             "\"DestIP\": "
             "\"127.0.0.2\", \"Threads\": 4, \"SpeedTable\": [ 94000, 95500, 96250 ], \"Error\": "
             "null } "
             "} } } ]");
  ResetQORBESpeedDiagResultValues(&d);
  qorbe::diag::parseAxelResult("result=9\nHTTP=404\nsampled_cnt=1\n1000\n2\n", d);
  msg = create_speed_result_Json_object(&d);
  s = qorbe::jsonText(msg);
  json_object_put(msg);
  EXPECT_NE(s.find("\"TaskStatus\": 2"), std::string::npos);
  EXPECT_NE(
      s.find(
          R"("Error": { "ErrorCode": 3, "DNSErrorCode": 0, "NetErrorCode": 0, "HTTPErrorCode": 404 })"),
      std::string::npos);
  ResetQORBESpeedDiagResultValues(&d);

  QORBETraceDiagResult t{};
  t.PacketSize = 38;
  qorbe::diag::parseTracerouteOutput(
      "traceroute to 10.0.0.9 (10.0.0.9), 30 hops max\n 1  * * *\n 3  10.0.0.9  0.447 ms *\n", t);
  msg = create_traceroute_result_Json_object(&t);
  s = qorbe::jsonText(msg);
  json_object_put(msg);
  // Hop 1 answered nothing; hop 2 is missing from the output; hop 3 lost its
  // second probe and printed no third.
  EXPECT_NE(
      s.find(
          R"("TraceRouteResult": { "DestIP": "10.0.0.9", "MaxTTL": 3, "PacketSize": 38, "Method": "tcp", )"
          R"("PathTable": [ [ "*" ], [ null ], [ "10.0.0.9", 0.447, "10.0.0.9", null, "10.0.0.9", null ] ], )"
          R"("Error": null })"),
      std::string::npos)
      << s;
}

}  // namespace
