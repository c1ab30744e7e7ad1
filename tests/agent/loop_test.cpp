// The main loop with its posts, against the simulator and the real curl,
// over hours of controlled time.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "agent.h"
#include "diag.h"
#include "harness.h"
#include "main_loop.h"
#include "mib.h"
#include "virtual_clock.h"

namespace {

using namespace qtest;

constexpr int64_t kStart = 1700000000;

class Loop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { inUtc(); }
  // Every test runs in a process of its own: the clock starts where it says.
  void start(int64_t epoch = kStart, uint32_t uptime = 100) { (void)runAgentLoop(epoch, uptime); }
  // The store of a gateway that has yet to make its identity, with no
  // location and no inform counted.
  void SetUp() override {
    prepareGateway();
    setText(MIB_QORBE_UUID, "");
    setI32(MIB_QORBE_A_LOCATION_OK, 0);
    setI32(MIB_QORBE_FAIL_INFORM, 0);
    setI32(MIB_QORBE_SUCCESS_INFORM, 0);
    setText(MIB_QORBE_SERVER_URL, "http://127.0.0.1:18080/inform");
    setText(MIB_QORBE_SERVER_BACKUP_URL, "http://127.0.0.1:18081/inform");
    setU32(MIB_QORBE_APP_CLIENT_TIMEOUT, 1000000);
    setI32(MIB_QORBE_INFORM_INTERVAL, 60);
    setI32(MIB_QORBE_DIAG_CYCLE, 300);
  }
  // The Inform0 message with the parameters of `location`, as made when it
  // was (its "ID"), from the identity the loop made.
  static std::string inform(const std::string &location, const Arrival &a) {
    int64_t made = messageId(a.body);
    return inform0(deviceInfo(location, made), made, getText(MIB_QORBE_UUID));
  }
  static size_t count(const std::vector<Arrival> &all, const std::string &method) {
    size_t n = 0;
    for (const Arrival &a : all) n += a.method == method;
    return n;
  }
  LogCapture log_;
};

// 8-4-4-4-12 lower-case hexadecimal, version 1, RFC 4122 variant, this node.
bool isTimeUuidWithNode(const std::string &u, const std::string &node) {
  if (u.size() != 36) return false;
  for (size_t i = 0; i < u.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (u[i] == '-')) return false;
    if (!dash && !((u[i] >= '0' && u[i] <= '9') || (u[i] >= 'a' && u[i] <= 'f'))) return false;
  }
  return u[14] == '1' && std::string("89ab").find(u[19]) != std::string::npos &&
         u.substr(24) == node;
}

TEST_F(Loop, IdleUntilTheClockIsSet) {
  setI32(MIB_QORBE_B_LOCATION_OK, 1);
  setU32(MIB_QORBE_APP_CLIENT_TIMEOUT, 0);
  Sim sim({"register:R1"});
  start(1000);  // 1970: the clock has not been set
  ASSERT_TRUE(VirtualClock::get().runUntil(1000 + 3600));
  EXPECT_EQ(getText(MIB_QORBE_UUID), "");
  EXPECT_EQ(sim.arrivals().size(), 0u);
  for (const auto &s : VirtualClock::get().sleeps()) EXPECT_EQ(s.ms, 1000);

  // The first pass after the clock is set does all due work at once.
  VirtualClock::get().jumpTo(kStart);
  ASSERT_TRUE(VirtualClock::get().runUntil(kStart + 30));
  EXPECT_NE(getText(MIB_QORBE_UUID), "");
  ASSERT_TRUE(sim.waitArrivals(2));
  auto got = sim.arrivals();
  // The app-timeout inform (location A unset) and the system-up inform.
  EXPECT_EQ(count(got, "Inform0"), 2u);
  // The app-timeout inform carries list 0, the system-up inform list B
  // (location A being unset), in whichever order they arrived.
  size_t zero = got[0].body.find("\"Long\": 0,") != std::string::npos ? 0 : 1;
  EXPECT_EQ(got[zero].body, inform(kLocation0, got[zero]));
  EXPECT_EQ(got[1 - zero].body, inform(kLocationB, got[1 - zero]));
}

TEST_F(Loop, IdentityIsMadeOnceFromTheDeviceMac) {
  const unsigned char mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  setMac(MIB_DEVICE_MAC_ADDR, mac);
  start();
  ASSERT_TRUE(VirtualClock::get().runUntil(kStart + 5));
  std::string uuid = getText(MIB_QORBE_UUID);
  EXPECT_TRUE(isTimeUuidWithNode(uuid, "001a2b3c4d5e")) << uuid;
  std::string digest = md5Hex(uuid);
  EXPECT_EQ(getText(MIB_QORBE_SPEED_URL), "http://127.0.0.1:18090/speedtest/" + digest);
  EXPECT_EQ(getText(MIB_QORBE_SPEED_BACKUP_URL), "http://127.0.0.1:18091/speedtest/" + digest);
  EXPECT_EQ(log_.count("uuid = " + uuid + "\n"), 1u);
  EXPECT_EQ(log_.count("md5str=" + digest + "\n"), 1u);
  EXPECT_EQ(log_.count("final[15]=0x"), 1u);
}

TEST_F(Loop, RegistersThenInformsPeriodicallyAndStartsDiagnosticCycles) {
  // Location B as the gateway's other software sets it, while the agent runs.
  Sim sim({"auto"});
  start();
  ASSERT_TRUE(VirtualClock::get().runUntil(kStart + 60));
  EXPECT_EQ(sim.arrivals().size(), 0u);
  setText(MIB_QORBE_B_LONGITUDE, "121.47370");
  setI32(MIB_QORBE_B_LOCATION_OK, 1);

  const int64_t end = kStart + 2 * 3600;
  ASSERT_TRUE(VirtualClock::get().runUntil(end));
  ASSERT_TRUE(sim.waitArrivals(2));
  auto got = sim.arrivals();
  ASSERT_GE(got.size(), 2u);
  // One location-B inform registers the device; no system-up inform follows.
  EXPECT_EQ(count(got, "Inform0"), 1u);
  EXPECT_EQ(got[0].body, inform(kLocationB, got[0]));
  EXPECT_EQ(getText(MIB_QORBE_REG_ID), "REG-0001");
  EXPECT_EQ(log_.count("MIB_QORBE_B_LOCATION_OK\n"), 1u);
  EXPECT_EQ(log_.count("systemUp inform0"), 0u);
  // Then a periodic inform about once a minute, each answered by an empty 200.
  size_t periodic = count(got, "Inform");
  // (A pass takes 6 s while location A is unset, so one comes every 60-66 s.)
  EXPECT_GE(periodic, 100u);
  EXPECT_LE(periodic, 120u);
  EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_INFORM), static_cast<int32_t>(periodic));
  EXPECT_EQ(getI32(MIB_QORBE_FAIL_INFORM), 0);
  // Diagnostic cycles every 300 s, on time, the first at registration.
  size_t cycles = log_.count(",ontime task\n");
  EXPECT_GE(cycles, 22u);
  EXPECT_LE(cycles, 25u);
  EXPECT_EQ(log_.count("this task is late"), 0u);
  EXPECT_GT(getI32(MIB_QORBE_LAST_TASK_TIME), end - 310);
  // Each cycle runs a speed test and a traceroute, and each posts its result
  // (the last cycle's may still be on its way).  The traceroute of the
  // loopback succeeds; the download may not finish while hours of agent
  // time pass in seconds, so the speed test's outcome is left open here.
  EXPECT_EQ(QORBETraceDiagnostics.TaskStatus, 0);
  EXPECT_GE(count(got, "SpeedRequest"), cycles - 1);
  EXPECT_GE(count(got, "Result"), 2 * (cycles - 1));
  EXPECT_EQ(log_.count("Error happen!"), 0u);
}

TEST_F(Loop, LateAndOnTimeCycles) {
  struct Case {
    int32_t dueAgo;  // seconds since the cycle was due
    int status;
  } cases[] = {{60, 0}, {61, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dueAgo);
    // Registered, both locations set, informed just now: the first pass only
    // looks at the diagnostic cycle.
    setText(MIB_QORBE_UUID, "u");
    setText(MIB_QORBE_REG_ID, "R");
    setI32(MIB_QORBE_A_LOCATION_OK, 1);
    setI32(MIB_QORBE_B_LOCATION_OK, 1);
    setI32(MIB_QORBE_LAST_INFORM_TIME, kStart);
    setI32(MIB_QORBE_LAST_TASK_TIME, static_cast<int32_t>(kStart - 300 - c.dueAgo));
    VirtualClock::install(kStart, 100);
    VirtualClock::get().jumpTo(kStart);
    VirtualClock::get().setLimit(INT64_MAX);
    qorbe::loop::State state;
    qorbe::loop::start(state);
    QORBESpeedDiagnostics.TaskStatus = QORBETraceDiagnostics.TaskStatus = 7;
    VirtualClock::get().join();
    std::thread([&state] {
      qorbe::loop::pass(state);
      VirtualClock::get().leave();
    }).join();
    EXPECT_EQ(QORBESpeedDiagnostics.TaskStatus, c.status);
    EXPECT_EQ(QORBETraceDiagnostics.TaskStatus, c.status);
    EXPECT_EQ(getI32(MIB_QORBE_LAST_TASK_TIME), kStart);
    EXPECT_EQ(state.lastTaskTime, kStart);
    EXPECT_EQ(log_.count(std::string("time(0)-last_task_time-qorbe_diag_cycle=") +
                         std::to_string(c.dueAgo) +
                         (c.status ? ",this task is late\n" : ",ontime task\n")),
              1u);
    // The cycle's tasks run on (their back-off moves time); let them end
    // before the next case sets the clock again.
    ASSERT_TRUE(VirtualClock::get().waitIdle());
  }
}

TEST_F(Loop, AppTimeoutInformGoesOutOnce) {
  setU32(MIB_QORBE_APP_CLIENT_TIMEOUT, 200);
  Sim sim({"code:1"});
  start(kStart, 100);  // uptime reaches 200 s after 100 s
  ASSERT_TRUE(VirtualClock::get().runUntil(kStart + 90));
  EXPECT_EQ(sim.arrivals().size(), 0u);
  ASSERT_TRUE(VirtualClock::get().runUntil(kStart + 3600));
  ASSERT_TRUE(sim.waitArrivals(1));
  auto got = sim.arrivals();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, inform(kLocation0, got[0]));
  EXPECT_EQ(log_.count("APP_CLIENT_TIMEOUT\n"), 1u);
  // Without a location nothing else is sent, and a pass takes 11 seconds.
  EXPECT_EQ(log_.count("inform0"), 0u);
}

// Through outages one inform of a kind is in flight, however long its
// back-off grows past the inform interval; it carries the interval's inform
// and gets through once the server is back.
TEST_F(Loop, OutagesKeepOneInformInFlight) {
  setI32(MIB_QORBE_B_LOCATION_OK, 1);  // set before start: a system-up inform
  setI32(MIB_QORBE_DIAG_CYCLE, 86400);
  start();
  // Unregistered, both servers unreachable for three hours: the system-up
  // inform retries alone (attempts at 0, 10, 30 ... 5110 and 10230 s).
  ASSERT_TRUE(VirtualClock::get().runUntil(kStart + 3 * 3600));
  std::set<int> retrying;
  for (const auto &s : VirtualClock::get().sleeps())
    if (s.ms >= 10000) retrying.insert(s.thread);
  EXPECT_EQ(retrying.size(), 1u);
  EXPECT_EQ(VirtualClock::get().participants(), 2);
  EXPECT_EQ(log_.count("systemUp inform0 \n"), 1u);
  EXPECT_EQ(log_.count("perodic inform0 \n"), 0u);
  EXPECT_EQ(log_.count("inform of report flag 0 still in flight: none started\n"), 1u);
  EXPECT_EQ(log_.count("curl_status = 7\n"), 11u);

  // The server is back: the next attempt registers the device, and periodic
  // informs follow.
  auto sim = std::make_unique<Sim>(std::vector<std::string>{"auto"});
  ASSERT_TRUE(sim->ready());
  ASSERT_TRUE(VirtualClock::get().runUntil(kStart + 5 * 3600));
  EXPECT_EQ(getText(MIB_QORBE_REG_ID), "REG-0001");
  EXPECT_GT(getI32(MIB_QORBE_SUCCESS_INFORM), 0);
  EXPECT_EQ(getI32(MIB_QORBE_FAIL_INFORM), 0);

  // Registered, the servers gone for three hours: one periodic inform in
  // flight, each of its attempts counted once as failed.
  sim.reset();
  size_t refusedBefore = log_.count("curl_status = 7\n");
  int32_t delivered = getI32(MIB_QORBE_SUCCESS_INFORM);
  ASSERT_TRUE(VirtualClock::get().runUntil(kStart + 8 * 3600));
  size_t attempts = log_.count("curl_status = 7\n") - refusedBefore;
  EXPECT_GE(attempts, 10u);
  EXPECT_EQ(getI32(MIB_QORBE_FAIL_INFORM), static_cast<int32_t>(attempts));
  EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_INFORM), delivered);
  EXPECT_EQ(VirtualClock::get().participants(), 2);
  EXPECT_EQ(log_.count("inform of report flag 4 still in flight: none started\n"), 1u);

  // Back again: delivered within the back-off in force (5120 s).
  sim = std::make_unique<Sim>(std::vector<std::string>{"auto"});
  ASSERT_TRUE(sim->ready());
  ASSERT_TRUE(VirtualClock::get().runUntil(kStart + 8 * 3600 + 5120 + 60));
  EXPECT_GT(getI32(MIB_QORBE_SUCCESS_INFORM), delivered);
  EXPECT_EQ(getI32(MIB_QORBE_FAIL_INFORM), static_cast<int32_t>(attempts));
  EXPECT_EQ(log_.count("Error happen!"), 0u);
}

}  // namespace
