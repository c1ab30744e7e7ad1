// The five plug-ins loaded into this process through the framework stand-in:
// their descriptors, the platform calls each operation makes and in which
// order, the rows stored, the video variables, the alarm handler, the
// loop-detection switch, traces and dumps.
#include "plugin.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "omci_gos.h"
#include "poe.h"

using metest::calls;
using metest::exec;
using metest::Plugin;
using Calls = std::vector<std::string>;

// Link-time stand-ins the plug-ins reach before the real ones: the shell
// (the loop-detection switch is noted, never run, so /proc is not touched)
// and, on request, a failing alarm-table store.
namespace {
// While true, the mib_alarm_table_set defined below fails without reaching the real store. SetUp
// sets it back to false so an injected failure cannot carry into the next test.
bool gFailAlarmSet = false;
}

// Journals the command text, writing "null" for a null pointer, and returns 0 as a successful exit
// status. The loop-detection tests then compare the exact command strings.
extern "C" __attribute__((visibility("default"))) int system(const char *command) {
  host_journal_add("system(%s)", command != nullptr ? command : "null");
  return 0;
}

// Only when gFailAlarmSet is set does this journal a failure and return MIB_FAIL. Otherwise it
// forwards to the next definition in lookup order, found once through RTLD_NEXT and kept in a
// function-local static.
extern "C" __attribute__((visibility("default"))) int mib_alarm_table_set(
    MIB_TABLE_INDEX tableIndex, uint16_t instanceId, const MibAlarmTable *pTable) {
  if (gFailAlarmSet) {
    host_journal_add("mib_alarm_table_set(%u, 0x%04x) fails", tableIndex, instanceId);
    return MIB_FAIL;
  }
  using Real = int (*)(MIB_TABLE_INDEX, uint16_t, const MibAlarmTable *);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "mib_alarm_table_set"));
  return real(tableIndex, instanceId, pTable);
}

namespace {

// These are the table indexes the plug-ins are loaded with, and they are the first number in
// journaled framework calls: kPort gives "MIB_Get(2, ...)".
constexpr MIB_TABLE_INDEX kPse = 1, kPort = 2, kCatv = 3, kCat1 = 4, kLbd = 5;

class Plugins : public ::testing::Test {
 protected:
  // The order of steps matters. The PoE state file is set to a fixed path and deleted before
  // poe_init, so the controller starts from its defaults. The host tables are reset before the
  // plug-ins register into them, and the journal is cleared after loading so each test sees only
  // its own calls.
  void SetUp() override {
    setenv("POE_STATE", "/tmp/plugin-test-poe.state", 1);
    (void)unlink("/tmp/plugin-test-poe.state");
    ASSERT_EQ(poe_init(), 0);
    omci_host_reset();
    gLogLevel = 0;
    gFailAlarmSet = false;
    host_journal_enable(1);
    host_journal_clear();
    pse = metest::load("me_pse.so", kPse);
    port = metest::load("me_pseport.so", kPort);
    catv = metest::load("me_catvconfig.so", kCatv);
    cat1 = metest::load("me_catvalarmthreshold1.so", kCat1);
    lbd = metest::load("me_loopbackdetection.so", kLbd);
    host_journal_clear();
  }
  // Turns the journal off, then resets the host tables and the log level, so process-wide state
  // does not reach the next test.
  void TearDown() override {
    host_journal_enable(0);
    host_journal_clear();
    omci_host_reset();
    gLogLevel = 0;
  }

  // A row of `size` bytes with the entity id at offset 0.
  static std::vector<uint8_t> row(size_t size, uint16_t id) {
    // Copies id in host byte order into the first two bytes and leaves all other bytes zero.
    std::vector<uint8_t> r(size);
    std::memcpy(r.data(), &id, 2);
    return r;
  }
  // put16, put32 and get16 copy with memcpy, so any byte offset works, in host byte order.
  static void put16(std::vector<uint8_t> &r, size_t at, uint16_t v) { std::memcpy(&r[at], &v, 2); }
  static void put32(std::vector<uint8_t> &r, size_t at, int32_t v) { std::memcpy(&r[at], &v, 4); }
  static uint16_t get16(const std::vector<uint8_t> &r, size_t at) {
    uint16_t v;
    std::memcpy(&v, &r[at], 2);
    return v;
  }
  // Fetches the framework's copy of the row keyed by id. A read that does not return MIB_OK fails
  // the test but does not stop it, and the zeroed key row is returned then.
  std::vector<uint8_t> stored(MIB_TABLE_INDEX index, size_t size, uint16_t id) {
    auto r = row(size, id);
    EXPECT_EQ(MIB_Get(index, r.data(), static_cast<uint32_t>(size)), MIB_OK);
    return r;
  }

  // Every SetUp loads these again. Tests call their exported functions directly or drive them
  // through exec.
  Plugin pse, port, catv, cat1, lbd;
};

// ---- Descriptors ---------------------------------------------------------

struct TableSpec {
  const char *file;  // the plug-in
  MIB_TABLE_INDEX index;
  // LoopbackDetection is the only table with false, so its load journals MIB_InfoRegister alone.
  bool callback;  // registers its (null) table callback
  metest::Descriptors descriptors;
};

// Codes for type, display format and access that are compared as they stand against the registered
// attribute records.
constexpr uint32_t U8 = 0, U16 = 1, U32 = 2, DEC = 1, HEX = 2, R = 1, RW = 3;
// Every table's first attribute; expectDescriptors also requires isIndex to be 1 for attribute 0
// only.
const metest::AttrSpec kEntity{"EntityID", "Entity ID", U16, 2, HEX, R};

const TableSpec kTables[] = {
    {"me_pse.so",
     kPse,
     true,
     {"PSE",
      "PSE",
      "PSE",
      "PSE",
      0xFFF1,
      8,
      {kEntity,
       {"PowerLimit", "Power Limit", U16, 2, DEC, RW},
       {"SupplyVoltage", "Supply Voltage", U16, 2, DEC, R},
       {"TemperLimit", "Temper Limit", U16, 2, DEC, R}},
      "PSEDrvCfg",
      "PSEDumpMib",
      nullptr}},
    {"me_pseport.so",
     kPort,
     true,
     {"PSEport",
      "PSEport",
      "PSEp",
      "PSE port",
      0xFFF0,
      24,
      {kEntity,
       {"AFATmode", "AF AT mode", U8, 1, DEC, RW},
       {"WorkMode", "Work Mode", U8, 1, DEC, RW},
       {"PowerStatus", "Power Status", U8, 1, DEC, R},
       {"DetectResult", "Detect Result", U8, 1, DEC, R},
       {"ClassCurrent", "Class Current", U16, 2, DEC, R},
       {"ClassResult", "Class Result", U8, 1, DEC, R},
       {"PDRequestPower", "PD Request Power", U16, 2, DEC, R},
       {"PollPortCurrent", "Poll Port Current", U16, 2, DEC, R},
       {"PollPortVoltage", "Poll Port Voltage", U16, 2, DEC, R},
       {"PollTemperature", "Poll Temperature", U16, 2, DEC, R}},
      "PSEportDrvCfg",
      "PSEportDumpMib",
      nullptr}},
    {"me_catvconfig.so",
     kCatv,
     true,
     {"CatvConfig",
      "CatvConfig",
      "CC",
      "Catv Config",
      0xFFF6,
      32,
      {kEntity,
       {"AdminState", "Admin State", U8, 1, DEC, RW},
       {"GainControlType", "Gain Control Type", U8, 1, DEC, RW},
       {"AgcUpValue", "Agc Up Value", U32, 4, DEC, RW},
       {"AgcRange", "Agc Range", U32, 4, DEC, RW},
       {"MgcTxAttenuation", "Mgc Tx Attenuation", U32, 4, DEC, RW},
       {"RxPower", "Rx Power", U32, 4, DEC, R},
       {"TxVoltage", "Tx Voltage", U32, 4, DEC, R},
       {"Voltage", "Voltage", U32, 4, DEC, R},
       {"Temperature", "Temperature", U32, 4, DEC, R}},
      "CatvConfigDrvCfg",
      "CatvConfigDumpMib",
      "CatvConfig_alarm_handler"}},
    {"me_catvalarmthreshold1.so",
     kCat1,
     true,
     {"CatvAlarmThreshold1",
      "CatvAlarmThreshold1",
      "CAT1",
      "Catv Alarm Threshold 1",
      0xFFF5,
      40,
      {kEntity,
       {"InputLoAlarmThreshold", "Input Lo Alarm Threshold", U32, 4, DEC, RW},
       {"InputLoAlarmClearThreshold", "Input Lo Alarm Clear Threshold", U32, 4, DEC, RW},
       {"InputHiAlarmThreshold", "Input Hi Alarm Threshold", U32, 4, DEC, RW},
       {"InputHiAlarmClearThreshold", "Input Hi Alarm Clear Threshold", U32, 4, DEC, RW},
       {"OutputLoAlarmThreshold", "Output Lo Alarm Threshold", U32, 4, DEC, RW},
       {"OutputLoAlarmClearThreshold", "Output Lo Alarm Clear Threshold", U32, 4, DEC, RW},
       {"OutputHiAlarmThreshold", "Output Hi Alarm Threshold", U32, 4, DEC, RW},
       {"OutputHiAlarmClearThreshold", "Output Hi Alarm Clear Threshold", U32, 4, DEC, RW}},
      "CatvAlarmThreshold1DrvCfg",
      "CatvAlarmThreshold1DumpMib",
      nullptr}},
    {"me_loopbackdetection.so",
     kLbd,
     false,
     {"LoopbackDetection",
      "LoopbackDetection",
      "LBD",
      "Loopback Detection",
      0xFFF3,
      8,
      {kEntity,
       {"Enable", "Loopback Detection Enable", U8, 1, DEC, RW},
       {"LoopbackDetected", "Loopback Detected", U8, 1, DEC, R}},
      "LoopbackDetectionDrvCfg",
      "LoopbackDetectionDumpMib",
      "LoopbackDetection_alarm_handler"}},
};

// Each plug-in is loaded alone into freshly reset tables, so the journal holds exactly the calls
// made by that one load.
TEST_F(Plugins, DescriptorsAreRegisteredAsTheTablesDescribeThem) {
  for (const TableSpec &t : kTables) {
    const metest::Descriptors &d = t.descriptors;
    SCOPED_TRACE(d.tableName);
    omci_host_reset();
    host_journal_clear();
    const Plugin p = metest::load(t.file, t.index);
    Calls expected = {"MIB_InfoRegister(" + std::to_string(t.index) + ", " + d.tableName + ")"};
    if (t.callback)
      expected.push_back("MIB_RegisterCallback(" + std::to_string(t.index) + ", 0, null)");
    EXPECT_EQ(calls(), expected);
    // expectDescriptors uses ASSERTs, which only leave the helper, so this wrapper stops the loop
    // at the first table that fails.
    ASSERT_NO_FATAL_FAILURE(metest::expectDescriptors(p, t.index, d));
  }
}

// A new row starts from its plug-in's default row. PSE reads back 120, 537 and 85. CatvConfig sets
// only AdminState, the byte at offset 2, to 1. The threshold table holds eight 32-bit values from
// offset 4. LoopbackDetection is zero after the entity id, and PSEport's default row is zero in
// all 24 bytes.
TEST_F(Plugins, DefaultRowsHoldTheInitialValues) {
  EXPECT_EQ(exec("create PSE 0\nget PSE 0\n"),
            "created PSE 0x0000\nPSE 0x0000 PowerLimit=120\nPSE 0x0000 SupplyVoltage=537\n"
            "PSE 0x0000 TemperLimit=85\n");
  exec("create CatvConfig 1\ncreate CatvAlarmThreshold1 1\ncreate LoopbackDetection 0x0101");
  const auto c = stored(kCatv, 32, 1);
  EXPECT_EQ(c[2], 1) << "AdminState on";
  for (size_t i = 3; i < 32; ++i) EXPECT_EQ(c[i], 0) << i;
  const auto t = stored(kCat1, 40, 1);
  const int32_t thresholds[8] = {-150, -150, -50, -50, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&t[4], thresholds, sizeof thresholds), 0);
  const auto l = stored(kLbd, 8, 0x0101);
  EXPECT_EQ(std::vector<uint8_t>(l.begin() + 2, l.end()), std::vector<uint8_t>(6, 0));
  const auto *portDefault =
      static_cast<const uint8_t *>(port.sym<MibTableInfo>("gMibPSEportTableInfo")->defaultRow);
  EXPECT_EQ(std::vector<uint8_t>(portDefault, portDefault + 24), std::vector<uint8_t>(24, 0));
}

// ---- Traces and dumps ----------------------------------------------------

TEST_F(Plugins, TracesFollowTheLogLevel) {
  struct Case {
    const Plugin *plugin;
    const char *drvCfg;
    size_t rowSize;
    MIB_OPERA_TYPE op;
    const char *at4;  // what gLogLevel 4 prints
  } const cases[] = {
      {&pse, "PSEDrvCfg", 8, MIB_GET, "Start PSEDrvCfg...\nPSE --> GET\n"},
      {&pse, "PSEDrvCfg", 8, MIB_SET, "Start PSEDrvCfg...\nPSE --> SET\n"},
      {&pse, "PSEDrvCfg", 8, MIB_DEL, "Start PSEDrvCfg...\nPSE --> DEL\n"},
      {&pse, "PSEDrvCfg", 8, MIB_ADD, "Start PSEDrvCfg...\nPSE --> ADD\n"},
      {&pse, "PSEDrvCfg", 8, 2, "Start PSEDrvCfg...\n"},
      {&port, "PSEportDrvCfg", 24, MIB_GET, "Start PSEportDrvCfg...\nPSEport --> GET\n"},
      {&port, "PSEportDrvCfg", 24, MIB_SET, "Start PSEportDrvCfg...\nPSEport --> SET\n"},
      {&port, "PSEportDrvCfg", 24, MIB_DEL, "Start PSEportDrvCfg...\nPSEport --> DEL\n"},
      {&port, "PSEportDrvCfg", 24, MIB_ADD, "Start PSEportDrvCfg...\nPSEport --> ADD\n"},
      {&catv, "CatvConfigDrvCfg", 32, MIB_GET, "Start CatvConfigDrvCfg...\nCatvConfig --> GET\n"},
      {&catv, "CatvConfigDrvCfg", 32, MIB_SET, "Start CatvConfigDrvCfg...\nCatvConfig --> SET\n"},
      {&catv, "CatvConfigDrvCfg", 32, MIB_DEL, "Start CatvConfigDrvCfg...\nCatvConfig --> DEL\n"},
      {&catv, "CatvConfigDrvCfg", 32, MIB_ADD, "Start CatvConfigDrvCfg...\nCatvConfig --> ADD\n"},
      {&catv, "CatvConfigDrvCfg", 32, 7, "Start CatvConfigDrvCfg...\n"},
      {&cat1, "CatvAlarmThreshold1DrvCfg", 40, MIB_GET,
       "Start CatvAlarmThreshold1DrvCfg...\nCatvAlarmThreshold1 --> GET\n"},
      {&cat1, "CatvAlarmThreshold1DrvCfg", 40, MIB_SET,
       "Start CatvAlarmThreshold1DrvCfg...\nCatvAlarmThreshold1 --> SET\n"},
      {&cat1, "CatvAlarmThreshold1DrvCfg", 40, MIB_DEL,
       "Start CatvAlarmThreshold1DrvCfg...\nCatvAlarmThreshold1 --> DEL\n"},
      {&cat1, "CatvAlarmThreshold1DrvCfg", 40, MIB_ADD,
       "Start CatvAlarmThreshold1DrvCfg...\nCatvAlarmThreshold1 --> ADD\n"},
      {&lbd, "LoopbackDetectionDrvCfg", 8, MIB_GET,
       "Start LoopbackDetectionDrvCfg...\nLoopbackDetection --> GET\n"},
      {&lbd, "LoopbackDetectionDrvCfg", 8, MIB_SET,
       "Start LoopbackDetectionDrvCfg...\nLoopbackDetection --> SET\n"},
      {&lbd, "LoopbackDetectionDrvCfg", 8, MIB_DEL,
       "Start LoopbackDetectionDrvCfg...\nLoopbackDetection --> DEL\n"},
      {&lbd, "LoopbackDetectionDrvCfg", 8, MIB_ADD,
       "Start LoopbackDetectionDrvCfg...\nLoopbackDetection --> ADD\n"},
      {&lbd, "LoopbackDetectionDrvCfg", 8, 2, "Start LoopbackDetectionDrvCfg...\n"},
  };
  // Each case runs at log levels 3 and 4. Level 3 prints nothing. Level 4 prints the start line,
  // plus the operation name for the four named ops. The op values 2 and 7 print only the start
  // line and make the driver return 1, while the named ops return 0.
  for (const Case &c : cases) {
    for (int32_t level : {3, 4}) {
      gLogLevel = level;
      // Both rows are separate buffers that hold id 0x0101 and zeros; this check depends only on
      // the op and the log level.
      auto oldRow = row(c.rowSize, 0x0101), newRow = row(c.rowSize, 0x0101);
      gwtest::Capture capture;
      const int rc = c.plugin->drvCfg(c.drvCfg)(oldRow.data(), newRow.data(), c.op, 0);
      EXPECT_EQ(capture.text(), level == 4 ? c.at4 : "") << c.drvCfg << " op " << c.op;
      EXPECT_EQ(rc, c.op == 2 || c.op == 7 ? 1 : 0) << c.drvCfg << " op " << c.op;
    }
  }
}

// Each dump goes to standard output attribute by attribute in descriptor order. Signed values keep
// their sign: -125, -80 and -1. EntityID is printed with at least two hex digits, so 0x0a and 0x01
// keep a leading zero while 0x0102 prints as 0x102.
TEST_F(Plugins, DumpsPrintEveryAttribute) {
  exec(
      "create PSE 0x0a\nstore PSE 0x0a PowerLimit=60 SupplyVoltage=539 TemperLimit=85\n"
      "create PSEport 0x0102\nstore PSEport 0x0102 AFATmode=1 WorkMode=2 PowerStatus=1 "
      "DetectResult=4 ClassCurrent=18 ClassResult=2 PDRequestPower=70 PollPortCurrent=97 "
      "PollPortVoltage=534 PollTemperature=32\n"
      "create CatvConfig 0x1234\nstore CatvConfig 0x1234 AgcUpValue=-125 AgcRange=3 "
      "MgcTxAttenuation=125 RxPower=-80 TxVoltage=5 Voltage=12 Temperature=40 GainControlType=1\n"
      "create CatvAlarmThreshold1 1\nstore CatvAlarmThreshold1 1 OutputHiAlarmClearThreshold=-1\n"
      "create LoopbackDetection 0x0104\nstore LoopbackDetection 0x0104 Enable=1 "
      "LoopbackDetected=1\n");
  struct Case {
    const char *line, *text;
  } const cases[] = {
      {"dump PSE 0x0a",
       "PSE\nEntityID: 0x0a\nPowerLimit: 60\nSupplyVoltage: 539\nTemperLimit: 85\n"},
      {"dump PSEport 0x0102",
       "PSEport\nEntityID: 0x102\nAFATmode: 1\nWorkMode: 2\nPowerStatus: 1\nDetectResult: 4\n"
       "ClassCurrent: 18\nClassResult: 2\nPDRequestPower: 70\nPollPortCurrent: 97\n"
       "PollPortVoltage: 534\nPollTemperature: 32\n"},
      {"dump CatvConfig 0x1234",
       "CatvConfig\nEntityID: 0x1234\nAdminState: 1\nGainControlType: 1\nAgcUpValue: -125\n"
       "AgcRange: 3\nMgcTxAttenuation: 125\nRxPower: -80\nTxVoltage: 5\nVoltage: 12\n"
       "Temperature: 40\n"},
      {"dump CatvAlarmThreshold1 1",
       "CatvAlarmThreshold1\nEntityID: 0x01\nInputLoAlarmThreshold: -150\n"
       "InputLoAlarmClearThreshold: -150\nInputHiAlarmThreshold: -50\n"
       "InputHiAlarmClearThreshold: -50\nOutputLoAlarmThreshold: 0\n"
       "OutputLoAlarmClearThreshold: 0\nOutputHiAlarmThreshold: 0\n"
       "OutputHiAlarmClearThreshold: -1\n"},
      {"dump LoopbackDetection 0x0104",
       "LoopbackDetection\nEntityID: 0x104\nEnable: 1\nLoopbackDetected: 1\n"},
  };
  for (const Case &c : cases) {
    gwtest::Capture capture;
    // exec returns an empty string, which shows the dump text does not reach the stream the OLT
    // side reads; only the captured output holds it.
    EXPECT_EQ(exec(c.line), "") << c.line;
    EXPECT_EQ(capture.text(), c.text) << c.line;
  }
}

// ---- PSE and PSE port ----------------------------------------------------

TEST_F(Plugins, PseGetWithNoAttributesWritesTheStoredRowBackUnchanged) {
  // store writes the row directly. The journal lines from these setup commands are dropped by the
  // calls() that follows.
  exec("create PSE 0\nstore PSE 0 PowerLimit=77 SupplyVoltage=1");
  calls();
  auto newRow = row(8, 0);
  // A GET with an empty attribute mask reads the id from the buffer, fetches the stored row and
  // writes it back without calling any controller getter. That is why 77 and 1 survive.
  EXPECT_EQ(pse.drvCfg("PSEDrvCfg")(newRow.data(), newRow.data(), MIB_GET, 0), 0);
  EXPECT_EQ(calls(), (Calls{"MIB_GetAttrFromBuf(1, 1, 2)", "MIB_Get(1, 0x0000, 8)",
                            "MIB_Set(1, 0x0000, 8)"}));
  const auto r = stored(kPse, 8, 0);
  EXPECT_EQ(get16(r, 2), 77);
  EXPECT_EQ(get16(r, 4), 1);
}

TEST_F(Plugins, PseGetAndSetReachTheController) {
  exec("create PSE 0");
  calls();
  // The SET reads the id and calls poe_set_power_limit with 60, with no row fetch or store. The
  // GET calls one controller getter per named attribute, between a MIB_Get and a MIB_Set of the
  // whole 8-byte row. SupplyVoltage then reads 537 from the controller.
  EXPECT_EQ(exec("set PSE 0 PowerLimit=60\nget PSE 0 PowerLimit SupplyVoltage"),
            "set PSE 0x0000 PowerLimit\nPSE 0x0000 PowerLimit=60\nPSE 0x0000 SupplyVoltage=537\n");
  EXPECT_EQ(calls(),
            (Calls{"MIB_GetAttrFromBuf(1, 1, 2)", "poe_set_power_limit(60)",
                   "MIB_GetAttrFromBuf(1, 1, 2)", "MIB_Get(1, 0x0000, 8)", "poe_get_power_limit()",
                   "poe_get_supply_voltage()", "MIB_Set(1, 0x0000, 8)"}));
  // A read-only attribute in a SET's set calls nothing.
  auto r = row(8, 0);
  put16(r, 4, 12);
  // The journal shows only the id read from the buffer, with no poe_set call after it.
  EXPECT_EQ(pse.drvCfg("PSEDrvCfg")(r.data(), r.data(), MIB_SET, 0b1100), 0);
  EXPECT_EQ(calls(), Calls{"MIB_GetAttrFromBuf(1, 1, 2)"});
}

TEST_F(Plugins, PsePortGetCallsExactlyTheNamedGettersInOrder) {
  exec("create PSEport 0x0102");
  calls();
  // The request names PollPortCurrent first, yet both the output and the getter calls follow
  // descriptor order. ME id 0x0102 becomes port 1, and the updated row is stored, so PowerStatus
  // is at offset 4 and PollPortCurrent at offset 12.
  EXPECT_EQ(exec("get PSEport 0x0102 PollPortCurrent PowerStatus"),
            "PSEport 0x0102 PowerStatus=1\nPSEport 0x0102 PollPortCurrent=97\n");
  EXPECT_EQ(calls(), (Calls{"MIB_GetAttrFromBuf(2, 1, 2)", "poe_me_id_to_port_id(0x0102)",
                            "MIB_Get(2, 0x0102, 24)", "poe_get_port_power_status(1)",
                            "poe_get_port_poll_current(1)", "MIB_Set(2, 0x0102, 24)"}));
  const auto r = stored(kPort, 24, 0x0102);
  EXPECT_EQ(r[4], 1);
  EXPECT_EQ(get16(r, 12), 97);
  EXPECT_EQ(r[3], 0) << "WorkMode was not asked for and keeps its stored value";
}

TEST_F(Plugins, PsePortSetsTheStandardBeforeTheWorkMode) {
  exec("create PSEport 0x0104");
  calls();
  // WorkMode is named first, yet the AF/AT standard is set before the work mode, and ME id 0x0104
  // becomes port 3. The controller state is then read back to check both values actually landed.
  EXPECT_EQ(exec("set PSEport 0x0104 WorkMode=2 AFATmode=0"),
            "set PSEport 0x0104 AFATmode WorkMode\n");
  EXPECT_EQ(calls(), (Calls{"MIB_GetAttrFromBuf(2, 1, 2)", "poe_me_id_to_port_id(0x0104)",
                            "poe_set_af_at_mode(3, 0)", "poe_set_port_work_mode(3, 2)"}));
  uint8_t mode = 9, standard = 9;
  ASSERT_EQ(poe_get_port_mode(3, &mode), 0);
  ASSERT_EQ(poe_get_port_std(3, &standard), 0);
  EXPECT_EQ(mode, POE_MODE_FORCE_ON);
  EXPECT_EQ(standard, POE_STD_AF);
  calls();
  auto r = row(24, 0x0104);
  // This mask names only read-only attributes, so after the id translation nothing is called.
  EXPECT_EQ(port.drvCfg("PSEportDrvCfg")(r.data(), r.data(), MIB_SET, 0x7F8), 0);
  EXPECT_EQ(calls(), (Calls{"MIB_GetAttrFromBuf(2, 1, 2)", "poe_me_id_to_port_id(0x0104)"}))
      << "read-only attributes call nothing";
}

TEST_F(Plugins, PsePortRefusesAnMeIdThatNamesNoPort) {
  // ME id 0x0105 names no port, so each op returns 1 before any poe getter runs. The translate
  // error is printed only when the log level is above 1, with the id in unpadded hex. Through
  // exec, the refused ADD is reported with the driver's return code.
  for (int32_t level : {1, 2}) {
    gLogLevel = level;
    for (MIB_OPERA_TYPE op : {0u, 1u, 3u, 4u}) {
      auto r = row(24, 0x0105);
      gwtest::Capture capture;
      EXPECT_EQ(port.drvCfg("PSEportDrvCfg")(r.data(), r.data(), op, 0x6), 1);
      EXPECT_EQ(capture.text(), level > 1 ? "Instance ID translate error: PSEport, 0x105\n" : "");
    }
  }
  for (const std::string &call : calls()) EXPECT_EQ(call.find("poe_get"), std::string::npos);
  gLogLevel = 0;
  EXPECT_EQ(exec("create PSEport 0x0105"), "error: create PSEport 0x0105: driver refused (1)\n");
}

// ---- CATV ----------------------------------------------------------------

struct Video {
  // Pointers into the CatvConfig plug-in's exported video globals: each value comes paired with
  // its change flag, plus the agc range.
  int32_t *enable, *enableChange, *atten, *attenChange, *agc, *agcChange, *range;
};

// Each global is looked up by name in the loaded CatvConfig plug-in, so writes through these
// pointers change what the plug-in itself reads.
Video video(const Plugin &p) {
  return {p.sym<int32_t>("zelto_video_enable"),
          p.sym<int32_t>("zelto_video_enable_change"),
          p.sym<int32_t>("zelto_video_tx_attenuation_w"),
          p.sym<int32_t>("zelto_video_tx_attenuation_change"),
          p.sym<int32_t>("zelto_video_agc_down_value"),
          p.sym<int32_t>("zelto_video_agc_down_value_change"),
          p.sym<int32_t>("zelto_video_agc_range")};
}

TEST_F(Plugins, CatvLoadingTurnsTheVideoOutputOn) {
  const Video v = video(catv);
  *v.enable = 0;
  *v.enableChange = 0;
  // dlopen of an already loaded path returns the same handle, so this runs mibTable_init again on
  // the same globals. That sets the enable value and its change flag back to 1 after the test
  // zeroed them.
  metest::load("me_catvconfig.so", 9);
  EXPECT_EQ(*v.enable, 1);
  EXPECT_EQ(*v.enableChange, 1);
}

// The expected values fit these rules. Attenuation is MgcTxAttenuation divided by 10 as unsigned:
// 125 gives 12 and 4294967295 gives 429496729. Agc is AgcUpValue divided by 10, truncated, minus
// the range: -125 with range 3 gives -12 - 3 = -15, and 129 with range -2 gives 12 + 2 = 14. The
// two extreme cases expect INT32_MIN and INT32_MAX. AdminState 1 publishes 1 and any other value
// publishes 0.
TEST_F(Plugins, CatvSetPublishesToTheVideoVariables) {
  const Video v = video(catv);
  constexpr int32_t kUntouched = 0x5A5A;
  struct Case {
    const char *assignments;
    int32_t range;
    int32_t enable, atten, agc;  // kUntouched: not published, flag still 0
  } const cases[] = {
      {"AdminState=2", 0, 0, kUntouched, kUntouched},
      {"AdminState=1", 0, 1, kUntouched, kUntouched},
      {"AdminState=0", 0, 0, kUntouched, kUntouched},
      {"MgcTxAttenuation=125", 0, kUntouched, 12, kUntouched},
      {"MgcTxAttenuation=4294967295", 0, kUntouched, 429496729, kUntouched},
      {"AgcUpValue=-125", 3, kUntouched, kUntouched, -15},
      {"AgcUpValue=129", -2, kUntouched, kUntouched, 14},
      {"AgcUpValue=-2147483648", 2147483647, kUntouched, kUntouched, INT32_MIN},
      {"AgcUpValue=2147483647", -2147483647 - 1, kUntouched, kUntouched, INT32_MAX},
      {"AgcRange=7", 0, kUntouched, kUntouched, kUntouched},
      {"GainControlType=1", 0, kUntouched, kUntouched, kUntouched},
      {"AgcUpValue=50 MgcTxAttenuation=30 AdminState=1", 1, 1, 3, 4},
  };
  exec("create CatvConfig 1");
  for (const Case &c : cases) {
    // Every value is reset to kUntouched and every flag to 0, so a value counts as published only
    // if its flag was raised.
    for (int32_t *p : {v.enable, v.atten, v.agc}) *p = kUntouched;
    for (int32_t *p : {v.enableChange, v.attenChange, v.agcChange}) *p = 0;
    *v.range = c.range;
    calls();
    EXPECT_EQ(exec(std::string("set CatvConfig 1 ") + c.assignments).rfind("set CatvConfig", 0), 0u)
        << c.assignments;
    EXPECT_EQ(*v.enable, c.enable) << c.assignments;
    EXPECT_EQ(*v.enableChange, c.enable != kUntouched ? 1 : 0) << c.assignments;
    EXPECT_EQ(*v.atten, c.atten) << c.assignments;
    EXPECT_EQ(*v.attenChange, c.atten != kUntouched ? 1 : 0) << c.assignments;
    EXPECT_EQ(*v.agc, c.agc) << c.assignments;
    EXPECT_EQ(*v.agcChange, c.agc != kUntouched ? 1 : 0) << c.assignments;
    // A CatvConfig SET only writes the plug-in's globals, so the journal stays empty.
    EXPECT_EQ(calls(), Calls{}) << "a SET makes no framework call";
  }
  *v.range = 0;
}

TEST_F(Plugins, CatvSettersStoreTheValueThenRaiseTheFlag) {
  const Video v = video(catv);
  using Setter = void (*)(int32_t);
  const struct {
    const char *name;
    int32_t *value, *flag;
  } setters[] = {{"uart_catv_enable", v.enable, v.enableChange},
                 {"uart_catv_tx_attenuation", v.atten, v.attenChange},
                 {"uart_catv_agc_down_value", v.agc, v.agcChange}};
  for (const auto &s : setters) {
    *s.flag = 0;
    // Each exported setter is called with -7 and must leave -7 in its value and 1 in its flag.
    reinterpret_cast<Setter>(catv.sym<void>(s.name))(-7);
    EXPECT_EQ(*s.value, -7) << s.name;
    EXPECT_EQ(*s.flag, 1) << s.name;
  }
}

TEST_F(Plugins, CatvInstancesOwnAnAlarmTableFromAddToDel) {
  // ADD and DEL of a CatvConfig instance add and remove its alarm table, and the GET between them
  // adds nothing to the journal.
  EXPECT_EQ(exec("create CatvConfig 7\nget CatvConfig 7 RxPower\ndelete CatvConfig 7"),
            "created CatvConfig 0x0007\nCatvConfig 0x0007 RxPower=0\ndeleted CatvConfig 0x0007\n");
  EXPECT_EQ(calls(), (Calls{"mib_alarm_table_add(3, 0x0007)", "mib_alarm_table_del(3, 0x0007)"}));
  // CatvAlarmThreshold1 keeps both 32-bit extremes through set and get, and it journals no calls
  // at all.
  EXPECT_EQ(exec("create CatvAlarmThreshold1 2\n"
                 "set CatvAlarmThreshold1 2 InputLoAlarmThreshold=-2147483648 "
                 "OutputHiAlarmClearThreshold=2147483647\n"
                 "get CatvAlarmThreshold1 2 InputLoAlarmThreshold OutputHiAlarmClearThreshold\n"
                 "delete CatvAlarmThreshold1 2"),
            "created CatvAlarmThreshold1 0x0002\n"
            "set CatvAlarmThreshold1 0x0002 InputLoAlarmThreshold OutputHiAlarmClearThreshold\n"
            "CatvAlarmThreshold1 0x0002 InputLoAlarmThreshold=-2147483648\n"
            "CatvAlarmThreshold1 0x0002 OutputHiAlarmClearThreshold=2147483647\n"
            "deleted CatvAlarmThreshold1 0x0002\n");
  EXPECT_EQ(calls(), Calls{}) << "the thresholds are only stored";
}

// ---- The shared alarm handler --------------------------------------------

TEST_F(Plugins, AlarmHandlerMergesStoresAndMayWithholdTheNotification) {
  struct Table {
    const Plugin *plugin;
    const char *handler, *name;
    MIB_TABLE_INDEX index;
    uint16_t id;
  } const tables[] = {{&catv, "CatvConfig_alarm_handler", "CatvConfig", kCatv, 0x0001},
                      {&lbd, "LoopbackDetection_alarm_handler", "LoopbackDetection", kLbd, 0x0103}};
  for (const Table &t : tables) {
    SCOPED_TRACE(t.name);
    char id[8];
    std::snprintf(id, sizeof id, "0x%04x", t.id);
    // n is the "index, 0xNNNN" pair that journaled alarm-table calls carry, such as "3, 0x0001".
    const std::string n = std::to_string(t.index) + ", " + id;
    exec(std::string("create ") + t.name + " " + id);
    calls();
    auto handler =
        t.plugin->sym<int(MIB_TABLE_INDEX, MibAlarmEvent, uint16_t *, uint32_t *)>(t.handler);
    uint16_t instance = 0;
    uint32_t notify = 9;
    // An event for alarm 3 with MIB_ALARM_RAISED or-ed in, aimed at the instance just created.
    const MibAlarmEvent raise3{3 | MIB_ALARM_RAISED, t.id};

    // A null instance or notify pointer makes the handler return 2 before any framework call.
    EXPECT_EQ(handler(t.index, raise3, &instance, nullptr), 2);
    EXPECT_EQ(handler(t.index, raise3, nullptr, &notify), 2);
    EXPECT_EQ(calls(), Calls{}) << "bad pointers: no framework call";

    // The first raise fetches the stored alarm table, merges the event, stores the table and asks
    // whether circuit-pack suppression applies. It reports the event's id and notify 1.
    EXPECT_EQ(handler(t.index, raise3, &instance, &notify), 0);
    EXPECT_EQ(instance, t.id);
    EXPECT_EQ(notify, 1u);
    EXPECT_EQ(calls(), (Calls{"mib_alarm_table_get(" + n + ")",
                              std::string("mib_alarm_table_update(") + id + ", 3, raised)",
                              "mib_alarm_table_set(" + n + ")",
                              "omci_is_notify_suppressed_by_circuitpack(0xff)"}));

    notify = 9;
    // Repeating the same raise leaves the merged table unchanged, so no store or suppression check
    // follows and notify is 0.
    EXPECT_EQ(handler(t.index, raise3, &instance, &notify), 0);
    EXPECT_EQ(notify, 0u) << "nothing changed";
    EXPECT_EQ(calls(), (Calls{"mib_alarm_table_get(" + n + ")",
                              std::string("mib_alarm_table_update(") + id + ", 3, raised)"}));

    // While suppression is on, raising alarm 5 is still stored, but notify stays 0.
    exec("suppress on");
    EXPECT_EQ(handler(t.index, MibAlarmEvent{5 | MIB_ALARM_RAISED, t.id}, &instance, &notify), 0);
    EXPECT_EQ(notify, 0u) << "suppressed";
    EXPECT_EQ(exec(std::string("alarms ") + t.name + " " + id),
              std::string("alarms ") + t.name + " " + id + ": 3 5\n")
        << "stored all the same";
    exec("suppress off");
    // An event without the raised bit clears alarm 3. With suppression off it notifies, and only
    // alarm 5 stays stored.
    EXPECT_EQ(handler(t.index, MibAlarmEvent{3, t.id}, &instance, &notify), 0);
    EXPECT_EQ(notify, 1u);
    EXPECT_EQ(exec(std::string("alarms ") + t.name + " " + id),
              std::string("alarms ") + t.name + " " + id + ": 5\n");
    calls();

    // At both log levels: an id with no alarm table returns 1, still reports that id as the
    // instance and sets notify to 0. A failing store also returns 1 but keeps notify 1 from the
    // merge. Both messages are printed only when the log level is above 1.
    for (int32_t level : {1, 2}) {
      gLogLevel = level;
      gwtest::Capture capture;
      notify = 9;
      EXPECT_EQ(handler(t.index, MibAlarmEvent{3, 0x0104}, &instance, &notify), 1);
      EXPECT_EQ(instance, 0x0104);
      EXPECT_EQ(notify, 0u);
      gFailAlarmSet = true;
      EXPECT_EQ(handler(t.index, MibAlarmEvent{9 | MIB_ALARM_RAISED, t.id}, &instance, &notify), 1);
      EXPECT_EQ(notify, 1u) << "keeps what the merge gave it";
      gFailAlarmSet = false;
      char setFail[64];
      // The set-fail message prints the id in unpadded hex, so 0x0001 appears as 0x1.
      std::snprintf(setFail, sizeof setFail, "Set alarm table fail: %s, 0x%x\n", t.name, t.id);
      EXPECT_EQ(
          capture.text(),
          level > 1 ? std::string("Get alarm table fail: ") + t.name + ", 0x104\n" + setFail : "");
    }
    gLogLevel = 0;
    calls();
  }
}

// ---- Loopback detection ----------------------------------------------------

TEST_F(Plugins, LoopDetectionSwitchesOnlyWhenTheOltChangesEnable) {
  const std::string on = "system(echo 1 > /proc/vqnt_drv/vqnt_enable)";
  const std::string off = "system(echo 0 > /proc/vqnt_drv/vqnt_enable)";
  // Only shell and alarm-table calls are kept, so the id translations journaled by each command do
  // not affect the comparison.
  const auto switched = [&] {
    Calls seen;
    for (const std::string &c : calls())
      if (c.rfind("system(", 0) == 0 || c.rfind("mib_alarm", 0) == 0) seen.push_back(c);
    return seen;
  };
  struct Step {
    const char *line;
    Calls expected;
  } const steps[] = {
      {"create LoopbackDetection 0x0101 Enable=1", {"mib_alarm_table_add(5, 0x0101)"}},
      {"store LoopbackDetection 0x0101 Enable=0", {}},
      {"set LoopbackDetection 0x0101 Enable=1", {on}},
      {"set LoopbackDetection 0x0101 Enable=1", {}},
      {"set LoopbackDetection 0x0101 Enable=2", {off}},
      {"set LoopbackDetection 0x0101 Enable=3", {off}},
      {"set LoopbackDetection 0x0101 Enable=1", {on}},
      {"set LoopbackDetection 0x0101 Enable=0", {off}},
      {"delete LoopbackDetection 0x0101", {off, "mib_alarm_table_del(5, 0x0101)"}},
  };
  // Creating the row with Enable=1 adds the alarm table but runs no shell command. store changes
  // the row without calling the driver. A SET of 1 over a stored 0 switches detection on, and
  // repeating 1 runs nothing. Enable 2, 3 and 0 each switch it off. Delete switches it off and
  // then removes the alarm table.
  for (const Step &s : steps) {
    exec(s.line);
    EXPECT_EQ(switched(), s.expected) << s.line;
  }
  // A SET whose set does not name Enable runs nothing, whatever the rows hold.
  auto oldRow = row(8, 0x0102), newRow = row(8, 0x0102);
  newRow[2] = 1;
  // The rows differ in Enable, yet the mask leaves Enable out, so no shell command runs.
  EXPECT_EQ(lbd.drvCfg("LoopbackDetectionDrvCfg")(oldRow.data(), newRow.data(), MIB_SET, 0b100), 0);
  EXPECT_EQ(switched(), Calls{});
}

// Entity id 0x0201 names no UNI, so every op from 0 to 4 returns 1. Each op journals only the id
// read, the failed translation and a table-name lookup, and the lookup happens even at level 1,
// where nothing is printed.
TEST_F(Plugins, LoopDetectionRefusesAnEntityIdThatNamesNoUni) {
  for (int32_t level : {1, 2}) {
    gLogLevel = level;
    for (MIB_OPERA_TYPE op : {0u, 1u, 2u, 3u, 4u}) {
      auto r = row(8, 0x0201);
      r[2] = 1;
      calls();
      gwtest::Capture capture;
      EXPECT_EQ(lbd.drvCfg("LoopbackDetectionDrvCfg")(r.data(), r.data(), op, 0b10), 1);
      EXPECT_EQ(capture.text(),
                level > 1 ? "Instance ID translate error: LoopbackDetection, 0x201\n" : "");
      EXPECT_EQ(calls(),
                (Calls{"MIB_GetAttrFromBuf(5, 1, 2)", "pptp_eth_uni_me_id_to_switch_port(0x0201)",
                       "MIB_GetTableName(5)"}))
          << "no detection switch, no alarm table";
    }
  }
}

}  // namespace
