// pwrtool run as a shell user would, against the PoE controller stand-in;
// what each command did is read back through the PoE library.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "poe.h"
#include "run.h"

namespace {

const char *const kUsage =
    "Usage of pwrtool :\n"
    "    1. pwrtool init\n"
    "    2. pwrtool dump\n"
    "    3. pwrtool set power <limit, 0~300 W>\n"
    "    4. pwrtool set port <port-id, 1~4> mode {at|af}\n"
    "    5. pwrtool set port <port-id, 1~4> status disable\n"
    "    6. pwrtool set port <port-id, 1~4> status normal\n"
    "    7. pwrtool set port <port-id, 1~4> status force-on\n";

// Defaulted == compares every field, so any change besides the expected one fails.
struct Controller {
  uint16_t limit = 0;
  std::array<uint8_t, 4> mode{}, standard{};
  uint8_t powered = 0;  // port 1
  bool operator==(const Controller &) const = default;
};

// Ports here are 0-based, while pwrtool's words take 1 to 4; a failing getter is reported but the
// snapshot still returns.
Controller read() {
  Controller c;
  EXPECT_EQ(poe_get_power_limit(&c.limit), 0);
  for (uint32_t p = 0; p < 4; ++p) {
    EXPECT_EQ(poe_get_port_mode(p, &c.mode[p]), 0);
    EXPECT_EQ(poe_get_port_std(p, &c.standard[p]), 0);
  }
  EXPECT_EQ(poe_get_port_power_status(0, &c.powered), 0);
  return c;
}

// "port 2" is index 1. Limits are expected to wrap to 16 bits: 70000 − 65536 = 4464, and −1 gives
// 65535. Only "forceon" sets status 2; "force-on" and "Normal" get the usage.
TEST(Pwrtool, EachCommandIsOneCallIntoTheController) {
  struct Case {
    std::vector<std::string> words;
    void (*effect)(Controller &);  // nullptr: usage, nothing changes
  } const cases[] = {
      {{"init"}, [](Controller &c) { c.powered = 1; }},
      {{"set", "power", "30"}, [](Controller &c) { c.limit = 30; }},
      {{"set", "power", "70000"}, [](Controller &c) { c.limit = 4464; }},
      {{"set", "power", "-1"}, [](Controller &c) { c.limit = 65535; }},
      {{"set", "power", "watts"},
       [](Controller &c) {
         // A non-numeric limit is expected to read as 0.
         c.limit = 0;
         c.powered = 0;  // no budget left for the camera
       }},
      {{"set", "port", "2", "status", "forceon"}, [](Controller &c) { c.mode[1] = 2; }},
      {{"set", "port", "3", "status", "disable"}, [](Controller &c) { c.mode[2] = 0; }},
      {{"set", "port", "1", "status", "normal"}, [](Controller &c) { c.mode[0] = 1; }},
      {{"set", "port", "4", "mode", "af"}, [](Controller &c) { c.standard[3] = 0; }},
      {{"set", "port", "4", "mode", "at"}, [](Controller &c) { c.standard[3] = 1; }},
      {{"set", "port", "2", "status", "force-on"}, nullptr},
      {{"set", "port", "2", "status", "Normal"}, nullptr},
      {{"set", "port", "2", "mode", "bt"}, nullptr},
      {{"set", "port", "2", "speed", "at"}, nullptr},
      {{"set", "port", "0", "mode", "at"}, nullptr},
      {{"set", "port", "5", "mode", "at"}, nullptr},
      {{"set", "port", "x", "mode", "at"}, nullptr},
      {{"set", "port", "2", "mode"}, nullptr},
      {{"set", "power", "30", "40"}, nullptr},
      {{"set", "power"}, nullptr},
      {{"set"}, nullptr},
      {{}, nullptr},
      {{"Init"}, nullptr},
      {{"get", "power", "30"}, nullptr},
  };
  // Reset once: cases run in order, each starting from the state the previous one left.
  ASSERT_EQ(poe_reset(), 0);
  for (const Case &c : cases) {
    std::string shown = "pwrtool";
    for (const std::string &w : c.words) shown += " " + w;
    // Read before the run, so each effect states only what that command changes.
    Controller expected = read();
    std::vector<std::string> argv = {gwtest::built("tools/pwrtool")};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const gwtest::Ran ran = gwtest::run(argv);
    EXPECT_EQ(ran.status, 0) << shown;
    EXPECT_EQ(ran.err, "") << shown;
    // A rejected command still exits 0, printing the usage on standard output.
    EXPECT_EQ(ran.out, c.effect != nullptr ? "" : kUsage) << shown;
    if (c.effect != nullptr) c.effect(expected);
    // The whole snapshot is compared, so a rejected command must change nothing.
    EXPECT_TRUE(read() == expected) << shown;
  }
}

TEST(Pwrtool, ResetAndDumpReachTheController) {
  // A limit of 9 gives reset something to undo; afterwards the limit is expected at 120 with port
  // 1 unpowered.
  ASSERT_EQ(poe_init(), 0);
  ASSERT_EQ(poe_set_power_limit(9), 0);
  auto ran = gwtest::run({gwtest::built("tools/pwrtool"), "reset"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "") << "reset is not in the usage text but is a command";
  const Controller c = read();
  EXPECT_EQ(c.limit, 120);
  EXPECT_EQ(c.powered, 0);
  ran = gwtest::run({gwtest::built("tools/pwrtool"), "dump"});
  EXPECT_EQ(ran.status, 0);
  // rfind at position 0 is a starts-with check.
  EXPECT_EQ(ran.out.rfind("PoE controller: not initialised, power limit 120 W", 0), 0u) << ran.out;
  EXPECT_EQ(gwtest::lines(ran.out).size(), 6u);
}

TEST(Pwrtool, AControllerThatCannotComeUpEndsItWithStatus255) {
  for (const char *word : {"init", "set", "bogus"}) {
    // environmentWith puts this entry in place of any POE_STATE the test inherits.
    const auto ran = gwtest::run({gwtest::built("tools/pwrtool"), word}, "",
                                 {"POE_STATE=/nonexistent/dir/poe.state"});
    // Expected alike for a command, an incomplete one and an unknown word.
    EXPECT_EQ(ran.status, 255) << word;
    EXPECT_EQ(ran.out + ran.err, "") << word;
  }
}

}  // namespace
