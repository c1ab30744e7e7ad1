// The child-process helper every test that starts a program relies on: what
// reaches the child, what comes back, and that nothing is left behind.
#include "child.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "run.h"

namespace {

using namespace std::chrono_literals;

// True when this process has no child left, running or a zombie.
bool noChildren() {
  errno = 0;
  return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

std::string fileText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Child, InputEnvironmentAndStreams) {
  {
    gwtest::Child sh({"/bin/sh", "-c", "read line; echo \"$line $GW_CHILD_TEST\"; echo oops >&2"},
                     {.env = {"GW_CHILD_TEST=there"}});
    ASSERT_TRUE(sh.started()) << sh.error();
    sh.send("hello");
    EXPECT_TRUE(sh.waitFor("hello there\n"));
    EXPECT_EQ(sh.wait(), 0);
    EXPECT_EQ(sh.out(), "hello there\n");
    EXPECT_EQ(sh.err(), "oops\n");
  }
  // Both streams into one file, in the order written.
  char dir[] = "/tmp/child_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string log = std::string(dir) + "/log";
  {
    gwtest::Child sh(
        {"/bin/sh", "-c", "echo one; echo two >&2; echo three"},
        {.input = false, .out = gwtest::Sink::file(log), .err = gwtest::Sink::output()});
    EXPECT_EQ(sh.wait(), 0);
    EXPECT_EQ(sh.out(), "");
  }
  EXPECT_EQ(fileText(log), "one\ntwo\nthree\n");
  unlink(log.c_str());
  rmdir(dir);
}

TEST(Child, StatusesAndSignals) {
  struct Case {
    const char *name;
    std::vector<std::string> argv;
    int sig;  // sent once the child has said "up"; 0: none
    int status;
  };
  const Case cases[] = {
      {"exit code", {"/bin/sh", "-c", "echo up; exit 3"}, 0, 3},
      {"ended by a signal", {"/bin/sh", "-c", "echo up; exec sleep 60"}, SIGTERM, 128 + SIGTERM},
      // SIGPIPE is at its default in the child even though the test ignores it.
      {"SIGPIPE default", {"/bin/sh", "-c", "echo up; exec sleep 60"}, SIGPIPE, 128 + SIGPIPE},
  };
  for (const Case &c : cases) {
    gwtest::Child child(c.argv);
    ASSERT_TRUE(child.waitFor("up\n")) << c.name;
    if (c.sig != 0) {
      EXPECT_TRUE(child.running()) << c.name;
      child.signal(c.sig);
    }
    EXPECT_EQ(child.wait(), c.status) << c.name;
    EXPECT_FALSE(child.running()) << c.name;
  }
  EXPECT_TRUE(noChildren());
}

TEST(Child, NothingIsLeftBehind) {
  {
    // Ignores the polite signal: the end of the object escalates to SIGKILL.
    gwtest::Child stubborn({"/bin/sh", "-c", "trap '' TERM; echo up; while :; do sleep 1; done"},
                           {.stopSignal = SIGTERM, .stopBound = 100ms});
    ASSERT_TRUE(stubborn.waitFor("up\n"));
    EXPECT_EQ(stubborn.wait(50ms), -1) << "still running";
    // A grandchild keeping the output pipe open does not hold up the end.
    gwtest::Child parent({"/bin/sh", "-c", "sleep 60 & echo $!"});
    EXPECT_EQ(parent.wait(), 0);
    const int grandchild = std::atoi(parent.out().c_str());
    ASSERT_GT(grandchild, 0) << parent.out();
    kill(grandchild, SIGKILL);
  }
  EXPECT_TRUE(noChildren());
}

TEST(Child, ProgramThatCannotStart) {
  gwtest::Child missing({"/nonexistent/program"});
  // Refused at once, or (under user-mode emulation) started and ended with 127.
  if (missing.started())
    EXPECT_EQ(missing.wait(), 127);
  else
    EXPECT_NE(missing.error().find("/nonexistent/program"), std::string::npos);
  const gwtest::Ran ran = gwtest::run({"/nonexistent/program"});
  EXPECT_TRUE(ran.status == -1 || ran.status == 127) << ran.status;
}

TEST(Child, RunFeedsInputAndCollectsBothStreams) {
  // More input than a pipe holds, echoed back whole while it is still being written.
  const std::string input(256 * 1024, 'x');
  const gwtest::Ran ran = gwtest::run({"/bin/sh", "-c", "cat; echo done >&2; exit 5"}, input);
  EXPECT_EQ(ran.status, 5);
  EXPECT_EQ(ran.out.size(), input.size());
  EXPECT_EQ(ran.err, "done\n");
}

TEST(Child, WaitsAreBoundedAndWokenByTheEvent) {
  EXPECT_FALSE(gwtest::fileAppears("/nonexistent/ready", 20ms));
  gwtest::Child quiet({"/bin/cat"});
  EXPECT_FALSE(quiet.waitFor("never", 1, 50ms));
  quiet.send("now");
  EXPECT_TRUE(quiet.waitFor("now\n"));
  quiet.closeInput();
  EXPECT_EQ(quiet.wait(), 0);
}

}  // namespace
