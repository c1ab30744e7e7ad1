// wlanswitch and loidshow, run as a shell user would, against the store.
#include <gtest/gtest.h>

#include <string>

#include "mib.h"
#include "run.h"

namespace {

// Two store keys that the tests read back after wlanswitch runs: one holds whether the radios
// ended up on, the other a count that each run is expected to raise by one.
constexpr int kHostWlanApplied = 60002, kHostWlanApplyCount = 60003;

// A failed read leaves n at 0 and marks the test failed, without stopping it.
uint32_t applyCount() {
  uint32_t n = 0;
  EXPECT_TRUE(mib_get(kHostWlanApplyCount, &n));
  return n;
}

// Each case follows a "0", so every other argument must flip the WLAN back on. Only the exact
// string "0" switches it off, because wlanswitch uses strcmp: "00", "off" and "" all mean on.
TEST(Wlanswitch, ZeroSwitchesOffAnythingElseOn) {
  struct Case {
    const char *arg;
    uint8_t off;
    uint8_t radiosUp;
  } const cases[] = {{"0", 1, 0}, {"1", 0, 1},  {"0", 1, 0}, {"off", 0, 1},
                     {"0", 1, 0}, {"00", 0, 1}, {"", 0, 1}};
  for (const Case &c : cases) {
    const uint32_t before = applyCount();
    auto ran = gwtest::run({gwtest::built("tools/wlanswitch"), c.arg});
    EXPECT_EQ(ran.status, 0) << c.arg;
    EXPECT_EQ(ran.out + ran.err, "") << c.arg;
    // Nine is never an expected value, so a read that writes nothing shows up as a mismatch.
    uint8_t off = 9, up = 9;
    ASSERT_TRUE(mib_get(MIB_WLAN_OFF, &off));
    ASSERT_TRUE(mib_get(kHostWlanApplied, &up));
    EXPECT_EQ(off, c.off) << "'" << c.arg << "'";
    EXPECT_EQ(up, c.radiosUp) << "'" << c.arg << "'";
    EXPECT_EQ(applyCount(), before + 1) << "config_WLAN once per switch";
  }
}

TEST(Wlanswitch, WithoutArgumentPrintsUsageAndTouchesNothing) {
  const uint8_t off = 1;
  // Starting from off means a bare call wrongly taken as "on" would leave 0 here.
  ASSERT_TRUE(mib_set(MIB_WLAN_OFF, &off));
  const uint32_t before = applyCount();
  auto ran = gwtest::run({gwtest::built("tools/wlanswitch")});
  EXPECT_NE(ran.status, 0);
  EXPECT_NE(ran.err.find("usage: wlanswitch"), std::string::npos);
  uint8_t now = 9;
  ASSERT_TRUE(mib_get(MIB_WLAN_OFF, &now));
  EXPECT_EQ(now, 1);
  EXPECT_EQ(applyCount(), before);
}

TEST(Loidshow, PrintsTheLoidAndIgnoresArguments) {
  struct Case {
    std::string loid;
  } const cases[] = {{"ABC123"}, {""}, {std::string(63, 'L')}, {"with space%s%n"}};
  for (const Case &c : cases) {
    ASSERT_TRUE(mib_set(MIB_PON_LOID, c.loid.c_str()));
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"-x", "extra"}}) {
      args.insert(args.begin(), gwtest::built("tools/loidshow"));
      auto ran = gwtest::run(args);
      EXPECT_EQ(ran.status, 0);
      EXPECT_EQ(ran.out, "LOID1=" + c.loid + "\n");
    }
  }
}

TEST(Loidshow, UnreadableStorePrintsAnEmptyLoid) {
  auto ran =
      gwtest::run({gwtest::built("tools/loidshow")}, "", {"MIB_STORE=/proc/version/no/store"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "LOID1=\n");
}

}  // namespace
