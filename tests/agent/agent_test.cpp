// The qorbe_agent program itself, with the system's clock: it starts, makes
// its identity at once, and ends with status 0 on SIGINT.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "child.h"
#include "harness.h"
#include "mib.h"
#include "run.h"

namespace {

using namespace qtest;
using namespace std::chrono_literals;

TEST(AgentProgram, MakesItsIdentityAndEndsOnSigint) {
  setText(MIB_QORBE_UUID, "");
  setText(MIB_QORBE_SPEED_URL, "");
  setText(MIB_QORBE_SPEED_BACKUP_URL, "");
  gwtest::Child agent({gwtest::built("agent/qorbe_agent")},
                      {.input = false, .err = gwtest::Sink::file("/tmp/agent.err")});
  ASSERT_TRUE(agent.started()) << agent.error();

  // The UUID is stored first, the speed-test URLs right after it.
  EXPECT_TRUE(gwtest::eventually(
      [] {
        return !getText(MIB_QORBE_UUID).empty() &&
               getText(MIB_QORBE_SPEED_BACKUP_URL).find("/speedtest/") != std::string::npos;
      },
      20s));
  std::string uuid = getText(MIB_QORBE_UUID);
  EXPECT_EQ(uuid.size(), 36u);
  // Mid-sleep, the interrupt ends it at once, cleanly.
  EXPECT_EQ(agent.stop(SIGINT), 0);

  std::ifstream in("/tmp/agent.err");
  std::stringstream err;
  err << in.rdbuf();
  EXPECT_NE(err.str().find("uuid = " + uuid + "\n"), std::string::npos) << err.str();
  EXPECT_NE(getText(MIB_QORBE_SPEED_URL).find("/speedtest/"), std::string::npos);
}

TEST(AgentProgram, SpeedHostsComeFromTheEnvironment) {
  setText(MIB_QORBE_UUID, "");
  setText(MIB_QORBE_SPEED_URL, "");
  setText(MIB_QORBE_SPEED_BACKUP_URL, "");
  gwtest::Child agent(
      {gwtest::built("agent/qorbe_agent")},
      {.env = {"QORBE_SPEED_HOST=speed.example:8080", "QORBE_SPEED_BACKUP_HOST=-K/etc/x y"},
       .input = false});
  ASSERT_TRUE(agent.started()) << agent.error();
  EXPECT_TRUE(gwtest::eventually([] { return !getText(MIB_QORBE_SPEED_BACKUP_URL).empty(); }, 20s));
  EXPECT_EQ(agent.stop(SIGINT), 0);
  EXPECT_EQ(getText(MIB_QORBE_SPEED_URL).rfind("http://speed.example:8080/speedtest/", 0), 0u);
  // A value that is no host name falls back to the default.
  EXPECT_EQ(getText(MIB_QORBE_SPEED_BACKUP_URL).rfind("http://127.0.0.1:18091/speedtest/", 0), 0u);
  EXPECT_NE(agent.err().find("ignoring QORBE_SPEED_BACKUP_HOST"), std::string::npos);
}

}  // namespace
