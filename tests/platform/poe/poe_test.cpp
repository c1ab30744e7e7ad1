// The PoE controller stand-in: its state file, the live values that follow
// the settings, and the poe_ calls over them.
#include "poe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "capture.h"
#include "host_journal.h"
#include "poe_state.h"

namespace {

using poe::Settings;

// The image written by encode, as the expected bytes spell it out: bytes 0–3 hold the magic text
// and byte 4 the version. Byte 5 holds the initialised flag. Bytes 6–7 and 8–9 hold the two
// limits, most significant byte first, so 0x38F3 becomes 0x38, 0xF3. Bytes 10–11 are zero here.
// Bytes 12–19 hold a standard byte then a mode byte for each port in order, so port 1's 0 and 2
// come first.
TEST(PoeState, FileIsBigEndianWithAChecksum) {
  Settings s;
  s.initialised = true;
  s.powerLimit = 0x38F3;
  s.temperLimit = 0x0102;
  s.standard = {0, 1, 0, 1};
  s.mode = {2, 1, 0, 1};
  uint8_t bytes[poe::kStateSize];
  poe::encode(s, bytes);
  const uint8_t head[] = {'P', 'o', 'E', '1', 1, 1, 0x38, 0xF3, 0x01, 0x02,
                          0,   0,   0,   2,   1, 1, 0,    0,    1,    1};
  EXPECT_EQ(std::memcmp(bytes, head, sizeof head), 0);
  // Bytes 20–27 stay zero. The four bytes after them are the checksum, so the test leaves them to
  // the decode below.
  for (size_t i = 20; i < 28; ++i) EXPECT_EQ(bytes[i], 0) << i;
  Settings back;
  ASSERT_TRUE(poe::decode(bytes, sizeof bytes, back));
  EXPECT_EQ(back.powerLimit, 0x38F3);
  EXPECT_EQ(back.temperLimit, 0x0102);
  EXPECT_TRUE(back.initialised);
  EXPECT_EQ(back.standard, s.standard);
  EXPECT_EQ(back.mode, s.mode);
}

TEST(PoeState, DecodeRefusesAnythingItDidNotWrite) {
  // Re-sums a changed image, so that each case fails for its own reason.
  auto resum = [](uint8_t *b) {
    // Hashes bytes 0–27 by xor then multiply, starting from this basis. It stores the 32-bit
    // result most significant byte first in bytes 28–31, the layout the checksum and payload cases
    // break on purpose.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < 28; ++i) h = (h ^ b[i]) * 16777619u;
    b[28] = static_cast<uint8_t>(h >> 24);
    b[29] = static_cast<uint8_t>(h >> 16);
    b[30] = static_cast<uint8_t>(h >> 8);
    b[31] = static_cast<uint8_t>(h);
  };
  struct Case {
    const char *name;
    size_t size;
    int at;  // byte to change, -1 none
    uint8_t value;
    // Left unset for the checksum and payload cases, so that only the sum disagrees with the
    // bytes.
    bool resum;
  } const cases[] = {
      {"good", 32, -1, 0, false},        {"empty", 0, -1, 0, false},
      {"short", 31, -1, 0, false},       {"long", 33, -1, 0, false},
      {"magic", 32, 0, 'X', true},       {"version", 32, 4, 2, true},
      {"checksum", 32, 31, 0, false},    {"payload", 32, 6, 0x99, false},
      {"initialised 2", 32, 5, 2, true}, {"standard 2", 32, 14, 2, true},
      {"mode 3", 32, 15, 3, true},
  };
  for (const Case &c : cases) {
    // One byte longer than the image, so the long case can pass size 33 without reading past the
    // buffer. encode fills only the first 32 bytes, through the array-reference cast its parameter
    // needs.
    uint8_t bytes[33] = {};
    poe::encode(Settings{}, reinterpret_cast<uint8_t(&)[32]>(bytes));
    if (c.at >= 0) bytes[c.at] = c.value;
    if (c.resum) resum(bytes);
    Settings s;
    // A sentinel value: a refused decode must leave its output as it was, which the check below
    // confirms.
    s.powerLimit = 7;
    const bool good = std::string(c.name) == "good";
    EXPECT_EQ(poe::decode(bytes, c.size, s), good) << c.name;
    if (!good) {
      EXPECT_EQ(s.powerLimit, 7) << c.name << ": left as it was";
    }
  }
  Settings s;
  // A null buffer is refused even with the right size.
  EXPECT_FALSE(poe::decode(nullptr, 32, s));
}

// Each case starts from an initialised Settings, changes one thing and checks what measure
// reports. A 20 W budget keeps ports 2 and 3 on but not port 1's class 4 camera, and 19 W keeps
// only port 2. The af standard or a disabled mode turns port 1 off, and an empty port is powered
// only when forced. The supply voltage sags with load: 540 with nothing on or only port 2, 539
// with two ports on, 537 with three.
TEST(PoeState, LiveValuesFollowTheSettings) {
  struct Case {
    const char *name;
    void (*configure)(Settings &);
    uint8_t power[4];
    uint16_t supply;
  } const cases[] = {
      {"not initialised", [](Settings &s) { s.initialised = false; }, {0, 0, 0, 0}, 540},
      {"defaults", [](Settings &) {}, {1, 1, 1, 0}, 537},
      {"class 4 on af", [](Settings &s) { s.standard[0] = POE_STD_AF; }, {0, 1, 1, 0}, 539},
      {"port 1 disabled", [](Settings &s) { s.mode[0] = POE_MODE_DISABLE; }, {0, 1, 1, 0}, 539},
      {"budget of 20 W", [](Settings &s) { s.powerLimit = 20; }, {0, 1, 1, 0}, 539},
      {"budget of 19 W", [](Settings &s) { s.powerLimit = 19; }, {0, 1, 0, 0}, 540},
      {"no budget", [](Settings &s) { s.powerLimit = 0; }, {0, 0, 0, 0}, 540},
      {"empty port forced", [](Settings &s) { s.mode[3] = POE_MODE_FORCE_ON; }, {1, 1, 1, 1}, 537},
      {"class 4 on af forced",
       [](Settings &s) {
         // Forcing port 1 on overrides the af refusal of its class 4 device, so the defaults'
         // three powered ports return.
         s.standard[0] = POE_STD_AF;
         s.mode[0] = POE_MODE_FORCE_ON;
       },
       {1, 1, 1, 0},
       537},
  };
  for (const Case &c : cases) {
    Settings s;
    s.initialised = true;
    c.configure(s);
    const poe::Live live = poe::measure(s);
    EXPECT_EQ(live.supplyVoltage, c.supply) << c.name;
    for (size_t i = 0; i < poe::kPorts; ++i) {
      const poe::Port &p = live.ports[i];
      EXPECT_EQ(p.powerStatus, c.power[i]) << c.name << " port " << i;
      // A port shows a voltage exactly when it is powered, and an unpowered port draws no current.
      EXPECT_EQ(p.voltage != 0, c.power[i] == 1) << c.name << " port " << i;
      if (p.powerStatus == 0) {
        EXPECT_EQ(p.current, 0) << c.name << " port " << i;
      }
      // Without init, or with the port disabled, no detection or classification is reported
      // either.
      if (!s.initialised || s.mode[i] == POE_MODE_DISABLE) {
        EXPECT_EQ(p.detectResult, POE_DETECT_UNKNOWN) << c.name;
        EXPECT_EQ(p.classResult, POE_CLASS_NONE) << c.name;
      }
    }
  }
  // The bench with every port on: the class 4 camera on port 1.
  const poe::Port camera = poe::measure(Settings{true}).ports[0];
  EXPECT_EQ(camera.detectResult, POE_DETECT_VALID);
  EXPECT_EQ(camera.classResult, 4);
  EXPECT_EQ(camera.classCurrent, 40);
  // requestPower is in tenths of a watt; the dump below prints this class 4 port's 255 as 25.5 in
  // its request-W column.
  EXPECT_EQ(camera.requestPower, 255);
  EXPECT_EQ(camera.voltage, 532);
  EXPECT_EQ(camera.current, 338);
  EXPECT_EQ(camera.temperature, 39);
  const poe::Port empty = poe::measure(Settings{true}).ports[3];
  // Port 4 has nothing attached, so detection reads open and there is no class.
  EXPECT_EQ(empty.detectResult, POE_DETECT_OPEN);
  EXPECT_EQ(empty.classResult, POE_CLASS_NONE);
}

// Gives each test its own state file under /tmp, named after the test, which the library finds
// through POE_STATE. The file is deleted before and after each test, so no test sees another's
// settings.
class PoeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ =
        "/tmp/poe-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    (void)unlink(path_.c_str());
    // The overwrite flag is 1, so any value already in the environment is replaced.
    setenv("POE_STATE", path_.c_str(), 1);
  }
  void TearDown() override {
    (void)unlink(path_.c_str());
    unsetenv("POE_STATE");
  }
  std::string path_;
};

// conf_init writes the defaults, 120 W and 85 C, but powers nothing; only poe_init turns the ports
// on. Each setting goes through the state file, so a value written by one call reaches the getters
// of later calls.
TEST_F(PoeLibrary, SettingsLastAcrossCallsAndReachTheGetters) {
  ASSERT_EQ(poe_conf_init(), 0);
  uint16_t watts = 0, volts = 0, limit = 0;
  ASSERT_EQ(poe_get_power_limit(&watts), 0);
  EXPECT_EQ(watts, 120);
  ASSERT_EQ(poe_get_temper_limit(&limit), 0);
  EXPECT_EQ(limit, 85);
  uint8_t status = 9;
  ASSERT_EQ(poe_get_port_power_status(0, &status), 0);
  EXPECT_EQ(status, 0) << "nothing is powered before init";
  ASSERT_EQ(poe_init(), 0);
  ASSERT_EQ(poe_get_port_power_status(0, &status), 0);
  EXPECT_EQ(status, 1);
  // The limit is stored as the full 16-bit value given, with no clamping.
  ASSERT_EQ(poe_set_power_limit(0x38F3), 0);
  ASSERT_EQ(poe_get_power_limit(&watts), 0);
  EXPECT_EQ(watts, 0x38F3);
  ASSERT_EQ(poe_set_port_work_mode(2, POE_MODE_DISABLE), 0);
  ASSERT_EQ(poe_set_af_at_mode(1, POE_STD_AF), 0);
  uint8_t mode = 9, standard = 9;
  ASSERT_EQ(poe_get_port_mode(2, &mode), 0);
  ASSERT_EQ(poe_get_port_std(1, &standard), 0);
  EXPECT_EQ(mode, POE_MODE_DISABLE);
  EXPECT_EQ(standard, POE_STD_AF);
  ASSERT_EQ(poe_get_supply_voltage(&volts), 0);
  EXPECT_EQ(volts, 538) << "camera and phone drawing 23.2 W";
  // poe_reset restores the defaults: the limit returns to 120 and the disabled port 3 returns to
  // normal.
  ASSERT_EQ(poe_reset(), 0);
  ASSERT_EQ(poe_get_power_limit(&watts), 0);
  ASSERT_EQ(poe_get_port_mode(2, &mode), 0);
  EXPECT_EQ(watts, 120);
  EXPECT_EQ(mode, POE_MODE_NORMAL);
}

// No setup call runs here, so reads come from the defaults. Ports run from 0 to 3, and 0xFFFFFFFF
// does not wrap to a valid port. Mode 3 and standard 2 are unknown codes, and null outputs fail. A
// failed getter writes nothing, so v and w keep 9.
TEST_F(PoeLibrary, UnknownPortsAndCodesFailAndChangeNothing) {
  uint8_t v = 9;
  uint16_t w = 9;
  EXPECT_NE(poe_set_port_work_mode(4, POE_MODE_NORMAL), 0);
  EXPECT_NE(poe_set_port_work_mode(0xFFFFFFFF, POE_MODE_NORMAL), 0);
  EXPECT_NE(poe_set_port_work_mode(0, 3), 0);
  EXPECT_NE(poe_set_af_at_mode(0, 2), 0);
  EXPECT_NE(poe_get_port_std(4, &v), 0);
  EXPECT_NE(poe_get_port_poll_current(4, &w), 0);
  EXPECT_NE(poe_get_port_poll_current(0, nullptr), 0);
  EXPECT_NE(poe_get_power_limit(nullptr), 0);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(w, 9);
  // The refused setters left port 0 in its default normal mode and at standard.
  ASSERT_EQ(poe_get_port_mode(0, &v), 0);
  EXPECT_EQ(v, POE_MODE_NORMAL);
  ASSERT_EQ(poe_get_port_std(0, &v), 0);
  EXPECT_EQ(v, POE_STD_AT);
}

TEST_F(PoeLibrary, ADamagedStateFileGivesWayToTheDefaults) {
  ASSERT_EQ(poe_set_power_limit(42), 0);
  // There is no O_CREAT, so the file must already exist, which the set_power_limit call above
  // ensures. It is then cut down to seven bytes of text, which cannot decode.
  const int fd = open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "garbage", 7), 7);
  close(fd);
  // Both reads fall inside the capture, so a second warning would show in the compared text.
  testing::internal::CaptureStderr();
  uint16_t watts = 0;
  ASSERT_EQ(poe_get_power_limit(&watts), 0);
  // The damaged file gives the default 120 W, not the 42 written before.
  EXPECT_EQ(watts, 120);
  ASSERT_EQ(poe_get_power_limit(&watts), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "poe: " + path_ + " is damaged; the controller starts from its defaults\n")
      << "said once: the defaults are written back";
}

TEST_F(PoeLibrary, AnUnreachableControllerFailsEveryCall) {
  // A path under a directory that does not exist, overriding the fixture's path; TearDown still
  // unsets the variable.
  setenv("POE_STATE", "/nonexistent/dir/poe.state", 1);
  uint16_t watts = 7;
  EXPECT_NE(poe_conf_init(), 0);
  EXPECT_NE(poe_init(), 0);
  EXPECT_NE(poe_dump(), 0);
  EXPECT_NE(poe_set_power_limit(1), 0);
  EXPECT_NE(poe_get_power_limit(&watts), 0);
  // The failed getter leaves its output at 7.
  EXPECT_EQ(watts, 7);
}

TEST_F(PoeLibrary, DumpShowsTheControllerAndEachPort) {
  ASSERT_EQ(poe_init(), 0);
  // Port 4 forced on and port 1 set to af. In the dump, port 4 shows on at 0 mA with open
  // detection, and port 1 shows off with its class 4 still found.
  ASSERT_EQ(poe_set_port_work_mode(3, POE_MODE_FORCE_ON), 0);
  ASSERT_EQ(poe_set_af_at_mode(0, POE_STD_AF), 0);
  // Collects what poe_dump prints, so the whole table can be compared at once.
  gwtest::Capture capture;
  ASSERT_EQ(poe_dump(), 0);
  // Ports are numbered from 1, values kept in tenths print with one decimal, and a missing class
  // prints as a dash.
  EXPECT_EQ(capture.text(),
            "PoE controller: initialised, power limit 120 W, supply 53.9 V, delivering 15.6 W, "
            "temperature limit 85 C\n"
            "port  std  mode     power  detect  class  class-mA  request-W  mA    V     C\n"
            "1     af   normal   off    valid   4      40         25.5      0      0.0  30\n"
            "2     at   normal   on     valid   2      18          7.0      97    53.4  32\n"
            "3     at   normal   on     valid   3      28         13.0      194   53.4  35\n"
            "4     at   forceon  on     open    -      0           0.0      0     53.4  30\n");
}

// The journal records each call by name with its input arguments only. The getter's output pointer
// does not appear, and calls whose results are ignored are recorded as well.
TEST_F(PoeLibrary, EachCallIsJournalled) {
  // Clearing before enabling keeps calls from earlier tests out of the compared text; clearing
  // afterwards leaves none for the next test.
  host_journal_clear();
  host_journal_enable(1);
  uint8_t v;
  (void)poe_set_af_at_mode(1, 1);
  (void)poe_get_port_class_result(3, &v);
  (void)poe_set_power_limit(65535);
  host_journal_enable(0);
  EXPECT_STREQ(
      host_journal_text(),
      "poe_set_af_at_mode(1, 1)\npoe_get_port_class_result(3)\npoe_set_power_limit(65535)\n");
  host_journal_clear();
}

}  // namespace
