// The system calls beside the store: running programs, the firmware version,
// interface queries, WAN DNS servers and applying the WLAN state.
#include <dirent.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mib.h"

namespace {

// Reads a whole file into a string. A file that cannot be opened yields an empty string, which
// callers treat as no data.
std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Children of this process, running or ended and not yet reaped.
int children() {
  int count = 0;
  // Every /proc entry is tried. Entries without a stat file read as empty and are skipped by the
  // missing ')' check.
  DIR *proc = opendir("/proc");
  while (dirent *e = readdir(proc)) {
    std::string stat = slurp(std::string("/proc/") + e->d_name + "/stat");
    // The command name in /proc/<pid>/stat is wrapped in parentheses and may itself contain spaces
    // or ')'. Parsing therefore starts after the last ')', where the state letter and then the
    // parent pid follow.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
      ++count;
  }
  closedir(proc);
  return count;
}

// Apart from a clean exit with status 0, every case must give a nonzero result: a nonzero exit
// code, death by SIGKILL, a path that does not exist and a null program.
TEST(VaCmd, WaitReportsTheExitStatus) {
  EXPECT_EQ(va_cmd("/bin/true", 0, 1), 0);
  EXPECT_NE(va_cmd("/bin/false", 0, 1), 0);
  EXPECT_NE(va_cmd("/bin/sh", 2, 1, "-c", "exit 3"), 0);
  EXPECT_NE(va_cmd("/bin/sh", 2, 1, "-c", "kill -9 $$"), 0);
  EXPECT_NE(va_cmd("/nonexistent/program", 0, 1), 0);
  EXPECT_NE(va_cmd(nullptr, 0, 1), 0);
}

TEST(VaCmd, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
  const std::string file = "/tmp/va_cmd_arg";
  // Passed through a shell, this string would split words, run substitutions and redirect output.
  const char *hostile = "a b;$(touch /tmp/va_cmd_pwned) `id` \"q\" 'x' | > <";
  // The outer sh receives the hostile string only as $1 ("sh" fills $0), and printf copies it
  // unchanged into the file. Equal file contents and no pwned file show va_cmd handed it over as a
  // single argument.
  ASSERT_EQ(va_cmd("/bin/sh", 5, 1, "-c", "printf %s \"$1\" > \"$2\"", "sh", hostile, file.c_str()),
            0);
  EXPECT_EQ(slurp(file), hostile);
  EXPECT_NE(access("/tmp/va_cmd_pwned", F_OK), 0);
}

// The parent blocks a real-time signal and SIGTERM and ignores SIGPIPE. The child shell then reads
// its own /proc status: SigBlk must be all zeros, and bit 0x1000 of SigIgn, which is SIGPIPE
// (signal 13), must be clear.
TEST(VaCmd, ChildStartsWithDefaultSignalsAndNothingBlocked) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGRTMIN + 5);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  auto oldPipe = signal(SIGPIPE, SIG_IGN);
  int rc = va_cmd("/bin/sh", 2, 1, "-c",
                  "grep -q '^SigBlk:[[:space:]]*0*$' /proc/self/status && "
                  "ign=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status) && "
                  "[ $(( 0x$ign & 0x1000 )) -eq 0 ]");
  // The mask and the handler are restored before the assertion, so a failure cannot leave them
  // changed for later tests.
  signal(SIGPIPE, oldPipe);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(rc, 0);
}

TEST(VaCmd, ChildrenStartedWithoutWaitingNeverStayZombies) {
  // A wait flag of 0 still returns 0 when the program starts. The sleeping child keeps one child
  // alive while the zombie check below begins.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(va_cmd("/bin/true", 0, 0), 0);
  ASSERT_EQ(va_cmd("/bin/sleep", 1, 0, "0.2"), 0);
  // Bounded by events: wait until every child has ended and been reaped.  A
  // child that has just ended is a zombie for a moment before its reaper runs,
  // so only "no children at all" shows that none is left behind.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (children() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(children(), 0);
}

// Each thread alternates true and false and counts any wrong status. A status that reached the
// wrong caller would therefore show up as a failure.
TEST(VaCmd, SafeFromManyThreadsAtOnce) {
#ifdef __mips__
  // Under qemu-user each spawn is a fork of the whole emulator, which now and
  // then deadlocks when many threads fork at once; fewer at a time there.
  constexpr int kThreads = 4, kRounds = 5;
#else
  constexpr int kThreads = 8, kRounds = 20;
#endif
  std::vector<std::thread> threads;
  // Each thread writes only element t, so no element is shared between threads.
  std::vector<int> failures(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (va_cmd("/bin/true", 0, 1) != 0) ++failures[static_cast<size_t>(t)];
        if (va_cmd("/bin/false", 0, 1) == 0) ++failures[static_cast<size_t>(t)];
      }
    });
  for (auto &th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(System, FirmwareVersionComesFromTheStore) {
  // The buffer starts as "junk", so the equality shows the whole string was written. Kind 7 is
  // used as an unsupported kind and must return nonzero.
  char buf[32] = "junk";
  ASSERT_EQ(getSYS2Str(SYS_FWVERSION, buf), 0);
  EXPECT_STREQ(buf, "GW1.0.0-dev");
  EXPECT_NE(getSYS2Str(7, buf), 0);
}

TEST(System, InterfaceQueriesAskTheKernel) {
  // Loopback is used because its index, name and addresses are the same on any Linux host.
  const int lo = static_cast<int>(if_nametoindex("lo"));
  ASSERT_GT(lo, 0);
  char name[16];
  ASSERT_NE(ifGetName(lo, name, sizeof name), nullptr);
  EXPECT_STREQ(name, "lo");
  // 1 << 20 serves as an index no interface has. The name buffer must then be emptied as well as
  // null returned.
  EXPECT_EQ(ifGetName(1 << 20, name, sizeof name), nullptr);
  EXPECT_STREQ(name, "");
  // Two bytes cannot hold "lo" plus its NUL, so the call must fail.
  EXPECT_EQ(ifGetName(lo, name, 2), nullptr) << "a name that does not fit is not cut";

  // Each case gives an address kind, whether loopback has it, and the four expected bytes.
  struct Case {
    int kind;
    int found;
    uint8_t addr[4];
  } const cases[] = {
      {IP_ADDR, 1, {127, 0, 0, 1}},
      {SUBNET_MASK, 1, {255, 0, 0, 0}},
      {DST_IP_ADDR, 0, {}},  // loopback is no point-to-point link
  };
  for (const Case &c : cases) {
    uint8_t out[4] = {};
    EXPECT_EQ(getInAddr("lo", c.kind, out), c.found) << "kind " << c.kind;
    if (c.found) {
      EXPECT_EQ(std::memcmp(out, c.addr, 4), 0) << "kind " << c.kind;
    }
  }
  sockaddr hw{};
  // HW_ADDR fills a whole sockaddr, not four bytes, so it gets its own buffer; only a nonzero
  // return is checked.
  EXPECT_NE(getInAddr("lo", HW_ADDR, &hw), 0);
  uint8_t out[4];
  EXPECT_EQ(getInAddr("nosuch0", IP_ADDR, out), 0);
  // An overlong name and kind 3 must fail just like an interface that does not exist.
  EXPECT_EQ(getInAddr("an-interface-name-far-too-long", IP_ADDR, out), 0);
  EXPECT_EQ(getInAddr("lo", 3, out), 0);
}

TEST(System, DnsServersOfAWanRow) {
  std::vector<uint8_t> row(MIB_WAN_ROW_SIZE);
  // Only the first DNS slot, at offset 212, is filled; the rest of the row is zero. The second
  // server must come back as an empty string, and the "junk" fill shows both outputs were written.
  const uint8_t dns1[4] = {192, 0, 2, 53};
  std::memcpy(&row[212], dns1, 4);
  char a[16] = "junk", b[16] = "junk";
  get_dns_by_wan(row.data(), a, b);
  EXPECT_STREQ(a, "192.0.2.53");
  EXPECT_STREQ(b, "");
}

TEST(System, ConfigWlanAppliesTheStoredSwitch) {
  struct Case {
    uint8_t off;
    int action;
    uint8_t radiosUp;
  } const cases[] = {{0, 1, 1}, {1, 2, 0}, {1, 1, 0}, {0, 2, 0}};
  for (const Case &c : cases) {
    uint32_t before = 0, after = 0;
    ASSERT_TRUE(mib_get(60003, &before));
    ASSERT_TRUE(mib_set(MIB_WLAN_OFF, &c.off));
    EXPECT_EQ(config_WLAN(c.action), 0);
    uint8_t up = 9;
    ASSERT_TRUE(mib_get(60002, &up));
    EXPECT_EQ(up, c.radiosUp) << "off " << int(c.off) << " action " << c.action;
    ASSERT_TRUE(mib_get(60003, &after));
    EXPECT_EQ(after, before + 1);
  }
  EXPECT_NE(config_WLAN(3), 0);
}

}  // namespace
