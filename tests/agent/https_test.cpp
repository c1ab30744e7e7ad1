// The agent's exchanges over HTTPS: the management server's URLs are
// https://, the simulator serves certificates of a throw-away authority that
// the runner trusts inside only (dev/isolate --ca), and Debian's curl checks
// them as it always does.  A certificate that cannot be trusted fails every
// attempt, counted and retried like any failed attempt, until a good one is
// served again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent.h"
#include "diag.h"
#include "harness.h"
#include "mib.h"
#include "post.h"
#include "virtual_clock.h"

namespace {

using namespace qtest;

constexpr int64_t kStart = 1700000000;

class Https : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { inUtcFrom(kStart, 5000); }
  void SetUp() override {
    prepareGateway();
    // The backup by name, the primary by address: both are the
    // certificate's.
    setText(MIB_QORBE_SERVER_URL, "https://127.0.0.1:18080/inform");
    setText(MIB_QORBE_SERVER_BACKUP_URL, "https://localhost:18081/inform");
    setText(MIB_QORBE_REG_ID, "");
    setI32(MIB_QORBE_FAIL_INFORM, 0);
    setI32(MIB_QORBE_SUCCESS_INFORM, 0);
    setI32(MIB_QORBE_FAIL_RESULT, 0);
    setI32(MIB_QORBE_SUCCESS_RESULT, 0);
    setText(MIB_QORBE_TRACEROUTE_HOST, "127.0.0.1");
    qorbe_diag_cycle = 300;
    t0_ = VirtualClock::get().now();
  }
  // The simulator serving `cert` on its management ports.
  static std::vector<std::string> serving(const std::string &cert, std::vector<std::string> steps) {
    std::string dir = QORBE_TEST_CERTS;
    steps.insert(steps.begin(),
                 {"--tls-cert", dir + "/" + cert + ".pem", "--tls-key", dir + "/" + cert + ".key"});
    return steps;
  }
  static void runToEnd() {
    VirtualClock::get().setLimit(INT64_MAX);
    ASSERT_TRUE(VirtualClock::get().waitIdle());
  }

  int32_t t0_ = 0;
  LogCapture log_;
};

TEST_F(Https, RegistrationInformsGetsAndResults) {
  Sim sim(serving("server", {"code:-3", "register:R1", "get:QORBE.Counter:7", "empty", "empty"}));
  ASSERT_TRUE(sim.ready());
  ASSERT_EQ(StartCurlPostJsonThread(REPORT_FLAG_LOCATION_A), 0);
  runToEnd();
  EXPECT_EQ(getText(MIB_QORBE_REG_ID), "R1");
  ASSERT_EQ(StartCurlPostJsonThread(REPORT_FLAG_PERIODIC), 0);
  runToEnd();
  EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_INFORM), 1);
  ASSERT_EQ(StartQORBETracerouteTaskThread(), 0);
  runToEnd();
  EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_RESULT), 1);

  auto got = sim.arrivals();
  ASSERT_EQ(got.size(), 5u);
  const char *methods[] = {"Inform0", "Inform0", "Inform", "GetResponse", "Result"};
  const char *servers[] = {"primary", "backup", "primary", "primary", "primary"};
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].method, methods[i]) << i;
    EXPECT_EQ(got[i].server, servers[i]) << i;
  }
  EXPECT_EQ(got[1].body, inform0(deviceInfo(kLocationA, t0_), t0_));
  EXPECT_EQ(log_.count("Error happen!"), 0u);
  // Verification is curl's own, never turned off.
  EXPECT_EQ(log_.count(" -k "), 0u);
  EXPECT_EQ(log_.count("--insecure"), 0u);
}

TEST_F(Https, CertificatesThatCannotBeTrustedFailEveryAttempt) {
  for (const char *cert : {"expired", "selfsigned", "wronghost"}) {
    SCOPED_TRACE(cert);
    SetUp();
    size_t refused = log_.count("curl_status = 60\n");
    {
      Sim bad(serving(cert, {"empty"}));
      ASSERT_TRUE(bad.ready());
      // Attempts at 0, 10, 30 and 70 s; the next is due at 150.
      VirtualClock::get().setLimit(t0_ + 100);
      ASSERT_EQ(StartCurlPostJsonThread(REPORT_FLAG_PERIODIC), 0);
      ASSERT_TRUE(VirtualClock::get().waitSettled());
      EXPECT_EQ(bad.arrivals().size(), 0u);  // refused before any message
      EXPECT_EQ(log_.count("curl_status = 60\n") - refused, 4u);
      EXPECT_EQ(getI32(MIB_QORBE_FAIL_INFORM), 4);
      EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_INFORM), 0);
    }
    // A certificate that can be trusted again: the next attempt gets through.
    Sim good(serving("server", {"empty"}));
    ASSERT_TRUE(good.ready());
    runToEnd();
    EXPECT_EQ(good.arrivals().size(), 1u);
    EXPECT_EQ(getI32(MIB_QORBE_FAIL_INFORM), 4);
    EXPECT_EQ(getI32(MIB_QORBE_SUCCESS_INFORM), 1);
  }
}

}  // namespace
