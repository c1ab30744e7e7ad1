// The qorbe_agent program itself, with the system's clock: it starts, makes
// its identity at once, and ends with status 0 on SIGINT.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "harness.h"
#include "mib.h"
#include "run.h"

namespace {

using namespace qtest;
using namespace std::chrono_literals;

// Whether each thread of process `pid` blocks SIGINT, the main thread first.
std::vector<bool> threadsBlockingSigint(pid_t pid) {
  std::vector<bool> blocking;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR *dir = opendir(tasks.c_str());
  if (!dir) return blocking;
  std::vector<std::string> ids;
  while (dirent *e = readdir(dir))
    if (e->d_name[0] != '.') ids.emplace_back(e->d_name);
  closedir(dir);
  std::erase(ids, std::to_string(pid));
  ids.insert(ids.begin(), std::to_string(pid));
  for (const std::string &id : ids) {
    std::ifstream status(tasks + "/" + id + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigBlk:", 0) == 0)
        blocking.push_back((std::strtoull(line.c_str() + 7, nullptr, 16) >> (SIGINT - 1)) & 1);
  }
  return blocking;
}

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
  // The interrupt is the main thread's alone: every other thread (the
  // location server at least) blocks it, so it can never be left waiting
  // in a worker.
  std::vector<bool> blocking;
  EXPECT_TRUE(gwtest::eventually(
      [&] { return (blocking = threadsBlockingSigint(agent.pid())).size() >= 2; }, 20s));
  ASSERT_FALSE(blocking.empty());
  EXPECT_FALSE(blocking[0]);
  for (size_t i = 1; i < blocking.size(); ++i) EXPECT_TRUE(blocking[i]) << "thread " << i;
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
