// The post engine against the management-server simulator, through the real
// /bin/curl, with the agent's time under the test's control.
#include "post.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agent.h"
#include "harness.h"
#include "mib.h"
#include "safe_file.h"
#include "virtual_clock.h"

namespace {

using namespace qtest;

constexpr int64_t kStart = 1700000000;

// Back-off waits (seconds) of the thread that slept first after `from`.
std::vector<int64_t> backoffs(size_t from = 0) {
  std::vector<int64_t> out;
  auto all = VirtualClock::get().sleeps();
  for (size_t i = from; i < all.size(); ++i)
    if (all[i].ms >= 10000) out.push_back(all[i].ms / 1000);
  return out;
}

class Exchange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { inUtcFrom(kStart, 5000); }
  void SetUp() override {
    prepareGateway();
    setText(MIB_QORBE_REG_ID, "");
    setI32(MIB_QORBE_FAIL_INFORM, 0);
    setI32(MIB_QORBE_SUCCESS_INFORM, 0);
    setI32(MIB_QORBE_B_LOCATION_OK, 1);
    VirtualClock::get().setLimit(INT64_MAX);
    sleepsBefore_ = VirtualClock::get().sleeps().size();
    t0_ = VirtualClock::get().now();
  }
  // Runs one post of `flag` to its end.
  void post(int flag) {
    ASSERT_EQ(StartCurlPostJsonThread(flag), 0);
    ASSERT_TRUE(VirtualClock::get().waitIdle()) << "the post did not end";
  }
  std::vector<int64_t> waits() const { return backoffs(sleepsBefore_); }

  size_t sleepsBefore_ = 0;
  int32_t t0_ = 0;
  LogCapture log_;
};

TEST_F(Exchange, RegistrationStoresTheRegId) {
  Sim sim({"register:R1"});
  ASSERT_TRUE(sim.ready());
  post(REPORT_FLAG_SYSTEM_UP);
  EXPECT_EQ(getText(MIB_QORBE_REG_ID), "R1");
  auto got = sim.arrivals();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].server, "primary");
  EXPECT_EQ(got[0].method, "Inform0");
  // Location A is set: the system-up inform carries its list.
  EXPECT_EQ(got[0].body, inform0(deviceInfo(kLocationA, t0_), t0_));
  EXPECT_EQ(getI32(MIB_QORBE_LAST_INFORM_TIME), t0_);
  EXPECT_EQ(last_inform_time.load(), t0_);
  EXPECT_EQ(log_.count("Error happen!"), 0u);
  EXPECT_EQ(log_.count("OK: regid = R1\n"), 1u);
  EXPECT_TRUE(waits().empty());
  // The exchange leaves no file behind.
  EXPECT_FALSE(qorbe::files::exists(QORBE_INFORM_RESULT_FILE));
  EXPECT_FALSE(qorbe::files::exists(QORBE_INFORM_RESULT_HEADER));
}

// "Try again", and every answer that is no success (a server error): a
// failed attempt, retried on the other URL after a growing wait.
TEST_F(Exchange, RetriedAnswersAlternateUrlsWithGrowingWaits) {
  for (const char *code : {"code:-3", "code:-4", "status:500", "status:503"}) {
    SCOPED_TRACE(code);
    SetUp();
    size_t waitLines = log_.count("CurlPostJsonThread: wait time 10, curtime ");
    size_t thirdRuns = log_.count("n=3 curl -X POST");
    Sim sim({code, code, code, "register:R2"});
    post(REPORT_FLAG_LOCATION_B);
    auto got = sim.arrivals();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].server, "primary");
    EXPECT_EQ(got[1].server, "backup");
    EXPECT_EQ(got[2].server, "primary");
    EXPECT_EQ(got[3].server, "backup");
    EXPECT_EQ(got[3].body, got[0].body);  // the same message, resent
    EXPECT_EQ(waits(), (std::vector<int64_t>{10, 20, 40}));
    EXPECT_EQ(getI32(MIB_QORBE_LAST_INFORM_TIME), t0_ + 70);
    EXPECT_EQ(getText(MIB_QORBE_REG_ID), "R2");
    EXPECT_EQ(log_.count("CurlPostJsonThread: wait time 10, curtime ") - waitLines, 1u);
    EXPECT_EQ(log_.count("n=3 curl -X POST") - thirdRuns, 1u);
  }
}

// An Inform0 answered with an error page (503 and HTML) is a failed attempt,
// retried until the device is registered, not an unreadable reply that ends
// the exchange.
TEST_F(Exchange, AnInform0AnsweredWithAnErrorPageIsRetried) {
  Sim sim({"--fault", "primary=html:503", "register:R4"});
  ASSERT_TRUE(sim.ready());
  post(REPORT_FLAG_LOCATION_A);
  auto got = sim.arrivals();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].server, "primary");
  EXPECT_EQ(got[1].server, "backup");
  EXPECT_EQ(got[1].body, got[0].body);
  EXPECT_EQ(waits(), (std::vector<int64_t>{10}));
  EXPECT_EQ(getText(MIB_QORBE_REG_ID), "R4");
  EXPECT_EQ(log_.count("CurlPostJsonThread: no answer accepting the message (HTTP status 503)\n"),
            1u);
  EXPECT_EQ(log_.count("unable to parse"), 0u);
  EXPECT_EQ(log_.count("Error happen!"), 0u);
}

TEST_F(Exchange, OtherCodesEndTheExchangeWithAnError) {
  Sim sim({"code:1", "register:NEVER"});
  post(REPORT_FLAG_SYSTEM_UP);
  EXPECT_EQ(sim.arrivals().size(), 1u);
  EXPECT_EQ(log_.count("Error happen!\n"), 1u);
  EXPECT_EQ(getText(MIB_QORBE_REG_ID), "");
  EXPECT_TRUE(waits().empty());
}

TEST_F(Exchange, UnparsableReplyEndsAFirstAttemptButNotARetry) {
  {
    Sim sim({"raw:this is not json"});
    post(REPORT_FLAG_SYSTEM_UP);
    EXPECT_EQ(sim.arrivals().size(), 1u);
    EXPECT_EQ(log_.count("Error happen!\n"), 1u);
    EXPECT_EQ(log_.count("FAIL: unable to parse contents of /tmp/curl_post_inform_result_file"),
              1u);
  }
  SetUp();
  Sim sim({"code:-3", "raw:[1, 2", "register:R3"});
  post(REPORT_FLAG_SYSTEM_UP);
  EXPECT_EQ(sim.arrivals().size(), 3u);
  EXPECT_EQ(waits(), (std::vector<int64_t>{10, 20}));
  EXPECT_EQ(getText(MIB_QORBE_REG_ID), "R3");
  EXPECT_EQ(log_.count("Error happen!\n"), 1u);  // only the first exchange's
}

TEST_F(Exchange, PeriodicInformCounters) {
  struct Case {
    const char *name;
    std::vector<std::string> sim;
    int32_t fail, success;
    size_t arrivals;
    bool error;
  } cases[] = {
      // Every attempt counts once: delivered when the answer accepted the
      // inform, failed otherwise.
      {"empty 200", {"empty"}, 0, 1, 1, false},
      {"a server error, then the backup takes it", {"status:500", "empty"}, 1, 1, 2, false},
      {"an error page likewise", {"--fault", "primary=html:503", "empty"}, 1, 1, 2, false},
      {"retry, then empty", {"code:-3", "code:-4", "empty"}, 2, 1, 3, false},
      {"code 0 with a body", {"code:0"}, 0, 1, 1, false},
      {"refused, not retried", {"code:7"}, 1, 0, 1, true},
      {"an unreadable first reply, not retried", {"raw:<html>"}, 1, 0, 1, true},
      {"primary down, backup answers", {"--refuse", "primary", "empty"}, 1, 1, 1, false},
      {"four elements end the exchange whatever the code",
       {"raw:[\"u\", {\"Code\": 9}, 1, 2]"},
       0,
       1,
       1,
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    setI32(MIB_QORBE_FAIL_INFORM, 10);
    setI32(MIB_QORBE_SUCCESS_INFORM, 20);
    size_t errors = log_.count("Error happen!");
    Sim sim(c.sim);
    ASSERT_TRUE(sim.ready());
    post(REPORT_FLAG_PERIODIC);
    auto got = sim.arrivals();
    ASSERT_EQ(got.size(), c.arrivals);
    EXPECT_EQ(got[0].method, "Inform");
    EXPECT_EQ(got[0].body, "[ \"2d3c8f7e-8a9b-11ee-b9d1-001a2b3c4d5e\" ]");
    EXPECT_EQ(getI32(MIB_QORBE_FAIL_INFORM), 10 + c.fail);
    EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_INFORM), 20 + c.success);
    EXPECT_EQ(log_.count("Error happen!") - errors, c.error ? 1u : 0u);
  }
}

TEST_F(Exchange, GetChainsAreAnsweredOneByOne) {
  setI32(MIB_QORBE_SUCCESS_TASK, 3);
  Sim sim({"get:QORBE.Counter:7", "get3:QORBE.GISInfoB:8",
           "raw:[\"u\", {\"RPCMethod\": \"Get\", \"ObjectPath\": 5, \"ID\": \"x\"}]",
           "get:QORBE.Nothing:-2", "empty"});
  post(REPORT_FLAG_PERIODIC);
  auto got = sim.arrivals();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].method, "Inform");
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i].method, "GetResponse");
    EXPECT_EQ(got[i].server, "primary");
  }
  // The inform that brought the Get counts as delivered before the answer.
  EXPECT_EQ(
      got[1].body,
      getResponse(
          7, "QORBE.Counter",
          R"({ "QORBE": { "Counter": { "SuccessTask": 3, "FailTask": 2, )"
          R"("FailInform": 0, "SuccessInform": 1, "FailResult": 5, "SuccessResult": 6 } } })"));
  EXPECT_EQ(got[2].body,
            getResponse(8, "QORBE.GISInfoB",
                        R"({ "QORBE": { "GISInfoB": { "Status": "set", )" + kLocationB + " } } }"));
  // A Get without a text path or an integer ID is answered for the empty path, ID 0.
  EXPECT_EQ(got[3].body, getResponse(0, "", "null"));
  EXPECT_EQ(got[4].body, getResponse(-2, "QORBE.Nothing", "null"));
  EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_INFORM), 1);
  EXPECT_TRUE(waits().empty());
  EXPECT_EQ(getI32(MIB_QORBE_LAST_INFORM_TIME), t0_);
  EXPECT_EQ(log_.count("Error happen!"), 0u);
}

TEST_F(Exchange, BadRepliesNeverCrashOrHang) {
  struct Case {
    const char *step;
    int flag;
  } cases[] = {
      {"raw:", REPORT_FLAG_SYSTEM_UP},
      {"raw:{\"Code\": 0, \"RegID\": \"OBJ\"}", REPORT_FLAG_SYSTEM_UP},
      {"raw:[]", REPORT_FLAG_SYSTEM_UP},
      {"raw:[\"u\"]", REPORT_FLAG_SYSTEM_UP},
      {"raw:[\"u\", 1]", REPORT_FLAG_SYSTEM_UP},
      {"raw:null", REPORT_FLAG_SYSTEM_UP},
      {"raw:[\"u\", {\"Code\": \"0\", \"RegID\": \"S\"}]", REPORT_FLAG_SYSTEM_UP},
      {"raw:[\"u\", {\"Code\": true}]", REPORT_FLAG_SYSTEM_UP},
      {"raw:[\"u\", {\"Code\": 1.5}]", REPORT_FLAG_SYSTEM_UP},
      {"raw:[\"u\", {\"Code\": 99999999999999999999}]", REPORT_FLAG_SYSTEM_UP},
      {"raw:[\"u\", {\"Code\": 0, \"RegID\": 5}]", REPORT_FLAG_SYSTEM_UP},
      {"raw:[\"u\", {\"Code\": 0, \"RegID\": [\"x\"]}]", REPORT_FLAG_SYSTEM_UP},
      {"raw:[\"u\", {\"RPCMethod\": \"get\", \"ObjectPath\": \"QORBE.Counter\"}]",
       REPORT_FLAG_PERIODIC},
      {"raw:[\"u\", {\"RPCMethod\": [\"Get\"]}]", REPORT_FLAG_PERIODIC},
      {"raw:[\"u\", {\"Code\": 0}, 3]", REPORT_FLAG_PERIODIC},
      {"raw:\xff\xfe\x00garbage", REPORT_FLAG_SYSTEM_UP},
      {"huge:3000000", REPORT_FLAG_SYSTEM_UP},
      {"nest:100000", REPORT_FLAG_SYSTEM_UP},
      {"nest:100000", REPORT_FLAG_PERIODIC},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.step);
    SetUp();
    Sim sim({c.step, "code:1"});
    post(c.flag);
    EXPECT_GE(sim.arrivals().size(), 1u);
    EXPECT_EQ(getText(MIB_QORBE_REG_ID), "");
  }
  // A boolean RegID is stored as its text.
  SetUp();
  Sim sim({"raw:[\"u\", {\"Code\": 0, \"RegID\": true}]"});
  post(REPORT_FLAG_SYSTEM_UP);
  EXPECT_EQ(getText(MIB_QORBE_REG_ID), "true");
}

TEST_F(Exchange, PlantedLinksNeverRedirectAWrite) {
  const char *sentinel = "/tmp/sentinel";
  std::ofstream(sentinel) << "SENTINEL\n";
  chmod(sentinel, 0644);
  for (const char *name : {QORBE_INFORM_RESULT_FILE, QORBE_INFORM_RESULT_HEADER})
    ASSERT_EQ(symlink(sentinel, name), 0) << name;
  Sim sim({"register:R9"});
  post(REPORT_FLAG_SYSTEM_UP);
  EXPECT_EQ(getText(MIB_QORBE_REG_ID), "R9");
  std::ifstream in(sentinel);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "SENTINEL\n");
  struct stat st;
  ASSERT_EQ(lstat(sentinel, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 9);
}

TEST_F(Exchange, ANameThatCannotBeHadFailsTheRunNotTheAgent) {
  // A directory planted at the body file's name cannot be removed by unlink:
  // the attempt fails and is retried later, and curl never writes into it.
  ASSERT_EQ(mkdir(QORBE_INFORM_RESULT_FILE, 0777), 0);
  Sim sim({"register:R5"});
  VirtualClock::get().setLimit(t0_ + 29);
  ASSERT_EQ(StartCurlPostJsonThread(REPORT_FLAG_SYSTEM_UP), 0);
  ASSERT_TRUE(VirtualClock::get().waitSettled());
  EXPECT_EQ(sim.arrivals().size(), 0u);
  EXPECT_EQ(waits(), (std::vector<int64_t>{10, 20}));
  ASSERT_EQ(rmdir(QORBE_INFORM_RESULT_FILE), 0);
  VirtualClock::get().setLimit(INT64_MAX);
  ASSERT_TRUE(VirtualClock::get().waitIdle());
  EXPECT_EQ(sim.arrivals().size(), 1u);
  EXPECT_EQ(getText(MIB_QORBE_REG_ID), "R5");
}

TEST(SafeFile, PrepareReplacesWhateverIsThere) {
  const char *sentinel = "/tmp/prep-sentinel";
  const char *name = "/tmp/prep-name";
  std::ofstream(sentinel) << "keep";
  ASSERT_EQ(symlink(sentinel, name), 0);
  ASSERT_TRUE(qorbe::files::prepare(name));
  struct stat st;
  ASSERT_EQ(lstat(name, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(lstat(sentinel, &st), 0);
  EXPECT_EQ(st.st_size, 4);
  // Reading never follows a link either.
  qorbe::files::remove(name);
  ASSERT_EQ(symlink(sentinel, name), 0);
  EXPECT_LT(qorbe::files::openRead(name), 0);
  qorbe::files::remove(name);
  EXPECT_EQ(lstat(name, &st), -1);
  EXPECT_EQ(lstat(sentinel, &st), 0);
}

TEST_F(Exchange, UnreachableServerIsRetriedForever) {
  // Nothing listens: curl fails at once, every time.
  VirtualClock::get().setLimit(t0_ + 6 * 3600);
  ASSERT_EQ(StartCurlPostJsonThread(REPORT_FLAG_SYSTEM_UP), 0);
  ASSERT_TRUE(VirtualClock::get().waitSettled());
  // Attempts at 0, 10, 30, ... 5110 s, then every 5120 s: the last at 20470 s,
  // after which the 13th wait runs past the end.
  std::vector<int64_t> want = {10, 20, 40, 80, 160, 320, 640, 1280, 2560, 5120, 5120, 5120, 5120};
  EXPECT_EQ(waits(), want);
  EXPECT_EQ(getI32(MIB_QORBE_LAST_INFORM_TIME), t0_ + 20470);
  EXPECT_EQ(VirtualClock::get().participants(), 1);
  EXPECT_EQ(log_.count("curl_status = 7\n"), 13u);
  EXPECT_EQ(log_.count("Error happen!"), 0u);
}

// Through an outage one periodic inform is in flight: a second is not
// started beside it, every attempt of it counts once as failed, and the
// attempt after the outage is delivered.
TEST_F(Exchange, APeriodicInformThroughAnOutage) {
  VirtualClock::get().setLimit(t0_ + 3 * 3600);
  ASSERT_EQ(StartCurlPostJsonThread(REPORT_FLAG_PERIODIC), 0);
  ASSERT_TRUE(VirtualClock::get().waitSettled());
  EXPECT_EQ(StartCurlPostJsonThread(REPORT_FLAG_PERIODIC), 0);
  EXPECT_EQ(log_.count("inform of report flag 4 still in flight: none started\n"), 1u);
  EXPECT_EQ(VirtualClock::get().participants(), 1);
  // Attempts at 0, 10, 30, ... 5110 and 10230 s; the next is due at 15350.
  EXPECT_EQ(waits(), (std::vector<int64_t>{10, 20, 40, 80, 160, 320, 640, 1280, 2560, 5120, 5120}));
  EXPECT_EQ(log_.count("curl_status = 7\n"), 11u);
  EXPECT_EQ(getI32(MIB_QORBE_FAIL_INFORM), 11);
  EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_INFORM), 0);

  Sim sim({"empty"});
  ASSERT_TRUE(sim.ready());
  VirtualClock::get().setLimit(INT64_MAX);
  ASSERT_TRUE(VirtualClock::get().waitIdle());
  ASSERT_EQ(sim.arrivals().size(), 1u);
  EXPECT_EQ(getI32(MIB_QORBE_FAIL_INFORM), 11);
  EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_INFORM), 1);
  EXPECT_EQ(getI32(MIB_QORBE_LAST_INFORM_TIME), t0_ + 15350);
  EXPECT_FALSE(qorbe::post::inFlight(REPORT_FLAG_PERIODIC));
}

}  // namespace
