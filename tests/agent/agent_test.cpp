// The qorbe_agent program itself, with the system's clock: it starts, makes
// its identity at once, and ends with status 0 on SIGINT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness.h"
#include "mib.h"
#include "run.h"

extern char **environ;

namespace {

using namespace qtest;

TEST(AgentProgram, MakesItsIdentityAndEndsOnSigint) {
  setText(MIB_QORBE_UUID, "");
  setText(MIB_QORBE_SPEED_URL, "");
  setText(MIB_QORBE_SPEED_BACKUP_URL, "");
  std::string program = gwtest::built("agent/qorbe_agent");
  char *argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/tmp/agent.err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);

  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The UUID is stored first, the speed-test URLs right after it.
  while ((getText(MIB_QORBE_UUID).empty() ||
          getText(MIB_QORBE_SPEED_BACKUP_URL).find("/speedtest/") == std::string::npos) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string uuid = getText(MIB_QORBE_UUID);
  EXPECT_EQ(uuid.size(), 36u);
  // Mid-sleep, the interrupt ends it at once, cleanly.
  ASSERT_EQ(kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::ifstream in("/tmp/agent.err");
  std::stringstream err;
  err << in.rdbuf();
  EXPECT_NE(err.str().find("uuid = " + uuid + "\n"), std::string::npos) << err.str();
  EXPECT_NE(getText(MIB_QORBE_SPEED_URL).find("/speedtest/"), std::string::npos);
}

TEST(AgentProgram, SpeedHostsComeFromTheEnvironment) {
  setText(MIB_QORBE_UUID, "");
  gwtest::Ran r;
  std::thread stopper([] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (getText(MIB_QORBE_SPEED_BACKUP_URL).empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gwtest::run({"/usr/bin/pkill", "-INT", "-x", "qorbe_agent"});
  });
  setText(MIB_QORBE_SPEED_URL, "");
  setText(MIB_QORBE_SPEED_BACKUP_URL, "");
  r = gwtest::run({gwtest::built("agent/qorbe_agent")}, "",
                  {"QORBE_SPEED_HOST=speed.example:8080", "QORBE_SPEED_BACKUP_HOST=-K/etc/x y"});
  stopper.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(getText(MIB_QORBE_SPEED_URL).rfind("http://speed.example:8080/speedtest/", 0), 0u);
  // A value that is no host name falls back to the default.
  EXPECT_EQ(getText(MIB_QORBE_SPEED_BACKUP_URL).rfind("http://127.0.0.1:18091/speedtest/", 0), 0u);
  EXPECT_NE(r.err.find("ignoring QORBE_SPEED_BACKUP_HOST"), std::string::npos);
}

}  // namespace
