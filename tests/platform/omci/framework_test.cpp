// The OMCI framework stand-in in process: descriptor checks, the daemon's
// command interpreter over a probe table, attribute sets, alarm tables and
// the ME-id conversions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "host_journal.h"
#include "omci_host.h"
#include "omci_mib.h"

namespace {

// The probe table: one attribute of each kind.
//   0 EntityID u16 | 2 Byte u8 | 4 Word u16 hex | 8 Long u32 | 12 Name text 5
//   18 Raw text 4, hex | 24 Meter u16 read-only; 26 bytes, row of 32.
constexpr MIB_TABLE_INDEX kProbe = 7;
// The attributes end at byte 26 and registration demands a row size in multiples of eight, so 32
// is the smallest row that fits.
constexpr uint32_t kRowSize = 32;

// Attribute numbers in messages and attribute sets count from 1 in this order, so Byte is 2 and
// Meter is 7. EntityID comes first and is the only index, as registration requires. Byte and Name
// are marked 1 in the second-to-last column, and they are the only attributes whose changes
// produce avc lines in the tests below.
MibAttrInfo probeAttrs[] = {
    {"EntityID", "Entity ID", MIB_ATTR_TYPE_UINT16, 2, 1, 1, MIB_ATTR_DSP_HEX, MIB_ATTR_READ, 0, 1},
    {"Byte", "Byte", MIB_ATTR_TYPE_UINT8, 1, 0, 1, MIB_ATTR_DSP_DEC, MIB_ATTR_READ_WRITE, 1, 1},
    {"Word", "Word", MIB_ATTR_TYPE_UINT16, 2, 0, 1, MIB_ATTR_DSP_HEX, MIB_ATTR_READ_WRITE, 0, 1},
    {"Long", "Long", MIB_ATTR_TYPE_UINT32, 4, 0, 1, MIB_ATTR_DSP_DEC, MIB_ATTR_READ_WRITE, 0, 1},
    {"Name", "Name", MIB_ATTR_TYPE_STR, 5, 0, 1, MIB_ATTR_DSP_STR, MIB_ATTR_READ_WRITE, 1, 1},
    {"Raw", "Raw", MIB_ATTR_TYPE_STR, 4, 0, 1, MIB_ATTR_DSP_HEX, MIB_ATTR_READ_WRITE, 0, 1},
    {"Meter", "Meter", MIB_ATTR_TYPE_UINT16, 2, 0, 1, MIB_ATTR_DSP_DEC, MIB_ATTR_READ, 0, 1},
};
// Offset 2 is Byte, so every new instance starts with Byte=7. The entity id bytes are filled in at
// create.
uint8_t probeDefault[kRowSize] = {0, 0, 7};  // Byte 7

// What the probe's driver saw and how it answers.
struct Probe {
  // Returned to the framework. A nonzero value makes set, create and delete fail with "driver
  // refused (n)" and leave the stored rows unchanged.
  int result = 0;
  bool fillNewRow = false;  // GET: Meter refreshed in the reported row
  bool storeWord = false;   // GET: Word refreshed in the stored row (MIB_Set)
  // Each operation the driver received, in order. SetUp clears it after creating instance 1.
  std::vector<MIB_OPERA_TYPE> ops;
  MIB_ATTRS_SET lastSet = 0;
  // Full copies of the two rows from the most recent driver call.
  uint8_t oldRow[kRowSize] = {}, newRow[kRowSize] = {};
} probe;

// Records every call. On GET it can optionally change values in one of two ways: write Meter
// straight into the reported row at offset 24 (host byte order), or re-enter MIB_Get and MIB_Set
// to change Word in the stored row. The GetTakesRefreshedValuesFromEitherRow test shows that both
// changes are reported and both are kept.
int probeDrvCfg(void *pOld, void *pNew, MIB_OPERA_TYPE op, MIB_ATTRS_SET set) {
  probe.ops.push_back(op);
  probe.lastSet = set;
  std::memcpy(probe.oldRow, pOld, kRowSize);
  std::memcpy(probe.newRow, pNew, kRowSize);
  if (op == MIB_GET && probe.fillNewRow) {
    const uint16_t meter = 0x38F3;
    std::memcpy(static_cast<uint8_t *>(pNew) + 24, &meter, 2);
  }
  if (op == MIB_GET && probe.storeWord) {
    uint8_t row[kRowSize] = {};
    // Only the entity id is copied, because MIB_Get finds the instance by the id in the first two
    // bytes and fills in the rest.
    std::memcpy(row, pNew, 2);
    (void)MIB_Get(kProbe, row, kRowSize);
    const uint16_t word = 0xBEEF;
    std::memcpy(row + 4, &word, 2);
    (void)MIB_Set(kProbe, row, kRowSize);
  }
  return probe.result;
}

// Withholds the change report while notifications are suppressed.
int probeCallback(MIB_TABLE_INDEX, void *, void *, MIB_ATTRS_SET *set, MIB_OPERA_TYPE) {
  // When notifications are suppressed, clearing the attribute set empties the change report, so
  // the interpreter prints no avc line.
  uint32_t suppressed = 0;
  (void)omci_is_notify_suppressed_by_circuitpack(OMCI_SLOT_ANY, &suppressed);
  if (suppressed) (void)MIB_ClearAttrSet(set);
  return 0;
}

// Returns a fresh descriptor on each call, so tests that mutate fields or re-register the table
// always start from the same values. The table's class is 0xFF00 and its row size is kRowSize.
MibTableInfo probeInfo() {
  return MibTableInfo{"Probe", "PRB", "Probe table", 0xFF00,       0,         4,
                      0x300,   7,     kRowSize,      probeDefault, probeAttrs};
}
MibTableInfo gProbeInfo = probeInfo();
MibTableOper gProbeOper = {probeDrvCfg, nullptr, nullptr, nullptr, nullptr,
                           nullptr,     nullptr, nullptr, nullptr};

// Runs one interpreter line and captures its output through a POSIX memory stream. The buffer is
// freed once copied. The tests show a return code of 1 for an error and 2 for quit.
std::string exec(const std::string &line, int *rc = nullptr) {
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  const int r = omci_host_exec(out, line.c_str());
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  if (rc != nullptr) *rc = r;
  return s;
}

class Framework : public ::testing::Test {
 protected:
  void SetUp() override {
    omci_host_reset();
    probe = Probe{};
    // gProbeInfo is rebuilt before registering, so no earlier test's changes to it carry over.
    gProbeInfo = probeInfo();
    ASSERT_EQ(MIB_InfoRegister(kProbe, &gProbeInfo, &gProbeOper), MIB_OK);
    // Every fixture test starts with instance 1 holding the default row. The ADD call made by this
    // create is then erased from probe.ops.
    ASSERT_EQ(exec("create Probe 1"), "created Probe 0x0001\n");
    probe.ops.clear();
  }
  // The registry and instances are global, so resetting here keeps them out of the tests that
  // don't use the fixture.
  void TearDown() override { omci_host_reset(); }

  // Puts the id into the first two bytes in host byte order, because that is how MIB_Get expects
  // to find the key.
  std::vector<uint8_t> stored(uint16_t id) {
    std::vector<uint8_t> row(kRowSize);
    std::memcpy(row.data(), &id, 2);
    EXPECT_EQ(MIB_Get(kProbe, row.data(), kRowSize), MIB_OK);
    return row;
  }
};

TEST(Descriptor, RegistrationRefusesTablesThatBreakTheRowRule) {
  struct Case {
    const char *name;
    void (*mutate)(MibTableInfo &, std::vector<MibAttrInfo> &);
    const char *message;
  } const cases[] = {
      {"fits", [](MibTableInfo &, std::vector<MibAttrInfo> &) {}, nullptr},
      {"row too small", [](MibTableInfo &t, std::vector<MibAttrInfo> &) { t.rowSize = 24; },
       "attribute 7 Meter ends at byte 26, past rowSize 24"},
      {"row not in eights", [](MibTableInfo &t, std::vector<MibAttrInfo> &) { t.rowSize = 30; },
       "rowSize 30"},
      {"name twice", [](MibTableInfo &, std::vector<MibAttrInfo> &a) { a[3].attrName = "Byte"; },
       "attribute 4 Byte: name used twice"},
      {"entity id not first",
       [](MibTableInfo &, std::vector<MibAttrInfo> &a) { std::swap(a[0], a[1]); },
       "attribute 1 must be the entity id"},
      {"second index", [](MibTableInfo &, std::vector<MibAttrInfo> &a) { a[2].isIndex = 1; },
       "only the entity id is an index"},
      {"16-bit of 4 bytes", [](MibTableInfo &, std::vector<MibAttrInfo> &a) { a[2].length = 4; },
       "attribute 3 Word: data type 1 with length 4"},
      {"empty text", [](MibTableInfo &, std::vector<MibAttrInfo> &a) { a[4].length = 0; },
       "data type 4 with length 0"},
      {"unknown type", [](MibTableInfo &, std::vector<MibAttrInfo> &a) { a[1].dataType = 3; },
       "data type 3"},
      {"write-only", [](MibTableInfo &, std::vector<MibAttrInfo> &a) { a[1].access = 2; },
       "access 2"},
      {"no attributes", [](MibTableInfo &t, std::vector<MibAttrInfo> &) { t.attrCount = 0; },
       "attrCount 0"},
      {"18 attributes", [](MibTableInfo &t, std::vector<MibAttrInfo> &) { t.attrCount = 18; },
       "attrCount 18"},
      {"no default row",
       [](MibTableInfo &t, std::vector<MibAttrInfo> &) { t.defaultRow = nullptr; },
       "no default row"},
      {"nameless attribute",
       [](MibTableInfo &, std::vector<MibAttrInfo> &a) { a[5].attrName = nullptr; },
       "attribute 6 has no name"},
  };
  for (const Case &c : cases) {
    // Each case registers against an empty registry. A refused table leaves no name behind, so
    // MIB_GetTableName returns "?". Example: rowSize 24 is refused because Meter starts at 24 with
    // length 2 and so ends at 26.
    omci_host_reset();
    std::vector<MibAttrInfo> attrs(std::begin(probeAttrs), std::end(probeAttrs));
    MibTableInfo info = probeInfo();
    info.attrs = attrs.data();
    c.mutate(info, attrs);
    info.attrs = attrs.data();
    gwtest::Capture capture;
    const int rc = MIB_InfoRegister(kProbe, &info, &gProbeOper);
    const std::string said = capture.text();
    if (c.message == nullptr) {
      EXPECT_EQ(rc, MIB_OK) << c.name;
      EXPECT_EQ(said, "") << c.name;
    } else {
      EXPECT_EQ(rc, MIB_ERR_PARAM) << c.name;
      EXPECT_NE(said.find("MIB_InfoRegister: refused table Probe: "), std::string::npos) << said;
      EXPECT_NE(said.find(c.message), std::string::npos) << c.name << ": " << said;
      EXPECT_STREQ(MIB_GetTableName(kProbe), "?") << c.name;
    }
  }
  omci_host_reset();
}

TEST(Descriptor, SecondRegistrationOfIndexNameOrClassIsRefused) {
  omci_host_reset();
  ASSERT_EQ(MIB_InfoRegister(kProbe, &gProbeInfo, &gProbeOper), MIB_OK);
  MibTableInfo other = probeInfo();
  other.tableName = "Other";
  other.classId = 0xFF01;
  gwtest::Capture capture;
  // A clash on index, table name or class ID is refused. Only the descriptor that differs in all
  // three is accepted at kProbe + 1.
  EXPECT_EQ(MIB_InfoRegister(kProbe, &other, &gProbeOper), MIB_ERR_DUPLICATE);           // index
  EXPECT_EQ(MIB_InfoRegister(kProbe + 1, &gProbeInfo, &gProbeOper), MIB_ERR_DUPLICATE);  // name
  other.classId = gProbeInfo.classId;
  EXPECT_EQ(MIB_InfoRegister(kProbe + 1, &other, &gProbeOper), MIB_ERR_DUPLICATE);  // class
  other.classId = 0xFF01;
  EXPECT_EQ(MIB_InfoRegister(kProbe + 1, &other, &gProbeOper), MIB_OK);
  EXPECT_EQ(MIB_InfoRegister(kProbe + 2, nullptr, &gProbeOper), MIB_ERR_PARAM);
  EXPECT_EQ(MIB_RegisterCallback(kProbe + 9, 0, probeCallback), MIB_ERR_NOT_FOUND);
  // An unregistered index gives not-found. On the registered index, passing 1 as the second
  // argument is refused as a bad parameter.
  EXPECT_EQ(MIB_RegisterCallback(kProbe, 1, probeCallback), MIB_ERR_PARAM);
  EXPECT_NE(capture.text().find("taken by Probe"), std::string::npos);
  omci_host_reset();
}

TEST_F(Framework, ValuesAreCheckedAgainstTheirAttributeType) {
  struct Case {
    const char *line;
    const char *output;
  } const cases[] = {
      {"set Probe 1 Byte=255", "set Probe 0x0001 Byte\navc Probe 0x0001 Byte\n"},
      {"set Probe 1 Byte=-128", "set Probe 0x0001 Byte\navc Probe 0x0001 Byte\n"},
      {"set Probe 1 Byte=256", "error: Byte: '256' is not a 8-bit value\n"},
      {"set Probe 1 Byte=-129", "error: Byte: '-129' is not a 8-bit value\n"},
      {"set Probe 1 Byte=1x", "error: Byte: '1x' is not a 8-bit value\n"},
      {"set Probe 1 Byte=", "error: Byte: '' is not a 8-bit value\n"},
      {"set Probe 1 Word=0xffff", "set Probe 0x0001 Word\n"},
      {"set Probe 1 Word=65536", "error: Word: '65536' is not a 16-bit value\n"},
      {"set Probe 1 Long=4294967295", "set Probe 0x0001 Long\n"},
      {"set Probe 1 Long=-2147483648", "set Probe 0x0001 Long\n"},
      {"set Probe 1 Long=4294967296", "error: Long: '4294967296' is not a 32-bit value\n"},
      {"set Probe 1 Long=-2147483649", "error: Long: '-2147483649' is not a 32-bit value\n"},
      {"set Probe 1 Long=99999999999999999999999",
       "error: Long: '99999999999999999999999' is not a 32-bit value\n"},
      {"set Probe 1 Name=hello", "set Probe 0x0001 Name\navc Probe 0x0001 Name\n"},
      {"set Probe 1 Name=\"a b\\\"\"", "set Probe 0x0001 Name\navc Probe 0x0001 Name\n"},
      {"set Probe 1 Name=helloo", "error: Name: 6 bytes, at most 5\n"},
      {"set Probe 1 Name=\"unterminated", "error: unterminated quote\n"},
      {"set Probe 1 Raw=0x38f30001", "set Probe 0x0001 Raw\n"},
      {"set Probe 1 Raw=0x38f3000102", "error: Raw: 5 bytes, at most 4\n"},
      {"set Probe 1 Raw=0x38f", "error: Raw: hex bytes come in pairs\n"},
      {"set Probe 1 Raw=0xzz", "error: Raw: bad hex byte\n"},
      {"set Probe 1 Meter=1", "error: Meter is read-only\n"},
      {"set Probe 1 EntityID=2", "error: EntityID is the instance's key and cannot be written\n"},
      {"set Probe 1 Nothing=2", "error: table Probe has no attribute 'Nothing'\n"},
      {"set Probe 1 Byte", "error: 'Byte' is not NAME=VALUE\n"},
      {"set Probe 1", "error: usage: set TABLE ID NAME=VALUE...\n"},
      {"set Nope 1 Byte=1", "error: unknown table 'Nope'\n"},
      {"set Probe 2 Byte=1", "error: no instance 0x0002 of Probe\n"},
      {"set Probe 0x10000 Byte=1", "error: bad entity id '0x10000' (0 to 0xffff)\n"},
      {"set Probe -1 Byte=1", "error: bad entity id '-1' (0 to 0xffff)\n"},
      {"frobnicate", "error: unknown command 'frobnicate' (try help)\n"},
      {"  # only a comment", ""},
      {"", ""},
  };
  // Integer attributes accept both the signed and the unsigned range of their width, so Byte takes
  // -128 to 255. Hex values need a 0x prefix. The set line names the written attributes, and an
  // avc line follows only for Byte and Name, and only when the value changed. Empty lines and
  // comment lines print nothing.
  for (const Case &c : cases) EXPECT_EQ(exec(c.line), c.output) << c.line;
}

TEST_F(Framework, GetReportsValuesInTheirDisplayFormat) {
  // store writes the row without calling the driver, which is why even the read-only Meter can be
  // given a value here. Only the later get reaches probe.ops.
  exec("store Probe 1 Byte=200 Word=0x38f3 Long=-5 Name=\"a\\\"\\x01\" Raw=0x01ff Meter=513");
  EXPECT_EQ(exec("get Probe 1"),
            "Probe 0x0001 Byte=200\n"
            "Probe 0x0001 Word=0x38f3\n"
            "Probe 0x0001 Long=-5\n"
            "Probe 0x0001 Name=\"a\\\"\\x01\"\n"
            "Probe 0x0001 Raw=0x01ff0000\n"
            "Probe 0x0001 Meter=513\n");
  ASSERT_EQ(probe.ops.size(), 1u);
  EXPECT_EQ(probe.ops[0], MIB_GET);
  // Attribute n is bit n-1, so attributes 2 to 7 give 0x7E. Values are printed in attribute order
  // whatever order they were requested in. Raw is printed in full, zero-padded to its 4 bytes.
  // Name's quote and its 0x01 byte come back escaped.
  EXPECT_EQ(probe.lastSet, 0x7Eu) << "every attribute but the entity id";
  EXPECT_EQ(exec("get Probe 1 Meter Byte"), "Probe 0x0001 Byte=200\nProbe 0x0001 Meter=513\n");
  EXPECT_EQ(probe.lastSet, (1u << 1) | (1u << 6));
}

TEST_F(Framework, GetTakesRefreshedValuesFromEitherRow) {
  probe.fillNewRow = true;
  probe.storeWord = true;
  // Word comes from the driver's MIB_Set on the stored row and Meter from the reported row. 0x38F3
  // prints as decimal 14579.
  EXPECT_EQ(exec("get Probe 1 Word Meter"), "Probe 0x0001 Word=0xbeef\nProbe 0x0001 Meter=14579\n");
  const auto row = stored(1);
  uint16_t word, meter;
  std::memcpy(&word, row.data() + 4, 2);
  std::memcpy(&meter, row.data() + 24, 2);
  EXPECT_EQ(word, 0xBEEF);
  EXPECT_EQ(meter, 0x38F3) << "the reported row is stored";
}

TEST_F(Framework, SetHandsTheDriverBothRowsAndStoresOnlyWhatItAccepts) {
  exec("store Probe 1 Long=9");
  EXPECT_EQ(exec("set Probe 1 Long=10 Word=3"), "set Probe 0x0001 Word Long\n");
  // Word (attribute 3) and Long (attribute 4) set bits 2 and 3. The driver sees the stored row as
  // old and the proposed row as new.
  EXPECT_EQ(probe.lastSet, (1u << 2) | (1u << 3));
  uint32_t oldLong, newLong;
  std::memcpy(&oldLong, probe.oldRow + 8, 4);
  std::memcpy(&newLong, probe.newRow + 8, 4);
  EXPECT_EQ(oldLong, 9u);
  EXPECT_EQ(newLong, 10u);
  EXPECT_EQ(probe.newRow[2], 7) << "unnamed attributes keep their stored value";

  probe.result = 1;
  // After a refusal the stored Long is still 10. Delete and create are refused the same way, and
  // the list of instances stays as it was.
  EXPECT_EQ(exec("set Probe 1 Long=11"), "error: set Probe 0x0001: driver refused (1)\n");
  uint32_t now;
  std::memcpy(&now, stored(1).data() + 8, 4);
  EXPECT_EQ(now, 10u);
  EXPECT_EQ(exec("delete Probe 1"), "error: delete Probe 0x0001: driver refused (1)\n");
  EXPECT_EQ(exec("create Probe 2"), "error: create Probe 0x0002: driver refused (1)\n");
  EXPECT_EQ(exec("instances Probe"), "instances Probe: 0x0001\n");
}

TEST_F(Framework, CreateAndDeleteRunTheDriverAroundTheStoredRow) {
  EXPECT_EQ(exec("create Probe 0x0105 Byte=9 Name=x"),
            "created Probe 0x0105\navc Probe 0x0105 Byte Name\n");
  EXPECT_EQ(probe.ops.back(), MIB_ADD);
  // Creating with Byte (attribute 2) and Name (attribute 5) passes bits 1 and 4 in the set. An avc
  // line lists both.
  EXPECT_EQ(probe.lastSet, (1u << 1) | (1u << 4));
  uint16_t id;
  std::memcpy(&id, probe.newRow, 2);
  EXPECT_EQ(id, 0x0105) << "the entity id sits in the row in the processor's byte order";
  EXPECT_EQ(exec("create Probe 0x0105"), "error: Probe 0x0105 exists\n");
  // A read-only attribute is refused before any row is created.
  EXPECT_EQ(exec("create Probe 3 Meter=1"), "error: Meter is read-only\n");
  EXPECT_EQ(exec("delete Probe 0x0105"), "deleted Probe 0x0105\n");
  EXPECT_EQ(probe.ops.back(), MIB_DEL);
  EXPECT_EQ(std::memcmp(probe.oldRow, probe.newRow, kRowSize), 0) << "DEL: the id in both rows";
  EXPECT_EQ(exec("delete Probe 0x0105"), "error: no instance 0x0105 of Probe\n");
  EXPECT_EQ(exec("instances Probe"), "instances Probe: 0x0001\n");
}

TEST_F(Framework, InstancesPerTableAreCapped) {
  std::string last;
  // Instance 1 plus ids 2 to 1024 make 1024 instances. The 1025th fails in storage, not in the
  // driver, which would answer 0.
  for (int id = 2; id <= 1024; ++id) last = exec("create Probe " + std::to_string(id));
  EXPECT_EQ(last, "created Probe 0x0400\n");
  EXPECT_EQ(exec("create Probe 1025"), "error: create Probe 0x0401: cannot store (1)\n");
}

TEST_F(Framework, ChangeReportGoesThroughTheTableCallback) {
  ASSERT_EQ(MIB_RegisterCallback(kProbe, MIB_CALLBACK_AFTER_DRIVER, probeCallback), MIB_OK);
  // Word changed too, but only Byte appears in the avc line. Setting the same value again produces
  // no report, and neither does a change made while notifications are suppressed.
  EXPECT_EQ(exec("set Probe 1 Byte=1 Word=2"),
            "set Probe 0x0001 Byte Word\navc Probe 0x0001 Byte\n");
  EXPECT_EQ(exec("set Probe 1 Byte=1"), "set Probe 0x0001 Byte\n") << "no change, no report";
  EXPECT_EQ(exec("suppress on"), "notifications suppressed\n");
  EXPECT_EQ(exec("set Probe 1 Byte=3"), "set Probe 0x0001 Byte\n");
  EXPECT_EQ(exec("suppress off"), "notifications allowed\n");
  EXPECT_EQ(exec("set Probe 1 Byte=4"), "set Probe 0x0001 Byte\navc Probe 0x0001 Byte\n");
  EXPECT_EQ(exec("suppress maybe"), "error: usage: suppress on|off\n");
}

TEST_F(Framework, RowCallsCheckSizesAndInstances) {
  uint8_t row[kRowSize] = {};
  const uint16_t one = 1;
  std::memcpy(row, &one, 2);
  // The row size must match exactly; 24 bytes are refused. An unregistered index gives not-found.
  EXPECT_EQ(MIB_Get(kProbe, row, kRowSize - 8), MIB_ERR_PARAM);
  EXPECT_EQ(MIB_Get(kProbe + 1, row, kRowSize), MIB_ERR_NOT_FOUND);
  EXPECT_EQ(MIB_Get(kProbe, row, kRowSize), MIB_OK);
  EXPECT_EQ(row[2], 7);
  row[2] = 8;
  EXPECT_EQ(MIB_Set(kProbe, row, kRowSize), MIB_OK);
  EXPECT_EQ(stored(1)[2], 8);
  uint8_t other[kRowSize] = {9, 9};
  EXPECT_EQ(MIB_Set(kProbe, other, kRowSize), MIB_ERR_NOT_FOUND) << "MIB_Set creates nothing";
  uint16_t id = 0;
  EXPECT_EQ(MIB_GetAttrFromBuf(kProbe, 1, &id, row, 2), MIB_OK);
  EXPECT_EQ(id, 1);
  char name[6];
  // Attribute numbers start at 1. The 5-byte Name needs a 6-byte buffer, so 5 bytes are refused,
  // and attributes 0 and 8 are out of range.
  EXPECT_EQ(MIB_GetAttrFromBuf(kProbe, 5, name, row, 6), MIB_OK);
  EXPECT_EQ(MIB_GetAttrFromBuf(kProbe, 5, name, row, 5), MIB_ERR_PARAM);
  EXPECT_EQ(MIB_GetAttrFromBuf(kProbe, 8, name, row, 2), MIB_ERR_PARAM);
  EXPECT_EQ(MIB_GetAttrFromBuf(kProbe, 0, name, row, 2), MIB_ERR_PARAM);
  EXPECT_STREQ(MIB_GetTableName(kProbe), "Probe");
}

TEST(AttrSet, CountsAttributesFromOneUpToSeventeen) {
  MIB_ATTRS_SET set = 0;
  EXPECT_EQ(MIB_SetAttrSet(&set, 1), MIB_OK);
  EXPECT_EQ(MIB_SetAttrSet(&set, 17), MIB_OK);
  EXPECT_EQ(MIB_SetAttrSet(&set, 18), MIB_ERR_PARAM);
  EXPECT_EQ(MIB_SetAttrSet(&set, 0), MIB_ERR_PARAM);
  // Attribute 1 is bit 0 and attribute 17 is bit 16, giving 0x10001. Out-of-range calls leave the
  // set unchanged, and a null set contains nothing.
  EXPECT_EQ(set, 0x10001u);
  EXPECT_TRUE(MIB_IsInAttrSet(&set, 1));
  EXPECT_TRUE(MIB_IsInAttrSet(&set, 17));
  EXPECT_FALSE(MIB_IsInAttrSet(&set, 2));
  EXPECT_FALSE(MIB_IsInAttrSet(&set, 0));
  EXPECT_FALSE(MIB_IsInAttrSet(nullptr, 1));
  EXPECT_EQ(MIB_ClearAttrSet(&set), MIB_OK);
  EXPECT_EQ(set, 0u);
}

TEST(AlarmTable, UpdateSetsAndClearsOneBitAndSaysWhetherItChanged) {
  MibAlarmTable table{};
  struct Case {
    uint16_t alarm;
    int rc;
    uint32_t notify;
    uint8_t byte0, byte27;
  } const cases[] = {
      {0 | MIB_ALARM_RAISED, MIB_OK, 1, 0x80, 0x00},
      {0 | MIB_ALARM_RAISED, MIB_OK, 0, 0x80, 0x00},
      {7 | MIB_ALARM_RAISED, MIB_OK, 1, 0x81, 0x00},
      {223 | MIB_ALARM_RAISED, MIB_OK, 1, 0x81, 0x01},
      {0, MIB_OK, 1, 0x01, 0x01},
      {0, MIB_OK, 0, 0x01, 0x01},
      {224 | MIB_ALARM_RAISED, MIB_ERR_PARAM, 9, 0x01, 0x01},
      {0x4000 | 1, MIB_ERR_PARAM, 9, 0x01, 0x01},
  };
  // The low bits give the alarm number and MIB_ALARM_RAISED sets its bit; without the flag the bit
  // is cleared. Alarm 0 is the top bit of byte 0 (0x80), alarm 7 is its lowest bit, and alarm 223
  // is the lowest bit of byte 27. Alarm 224 and an input with 0x4000 set are refused. notify is 1
  // when the bit changed, 0 when it didn't, and left at 9 on error.
  for (const Case &c : cases) {
    uint32_t notify = 9;
    EXPECT_EQ(mib_alarm_table_update(&table, MibAlarmEvent{c.alarm, 1}, &notify), c.rc) << c.alarm;
    EXPECT_EQ(notify, c.notify) << c.alarm;
    EXPECT_EQ(table.alarmBitmap[0], c.byte0) << c.alarm;
    EXPECT_EQ(table.alarmBitmap[27], c.byte27) << c.alarm;
  }
  EXPECT_EQ(mib_alarm_table_update(nullptr, MibAlarmEvent{1, 1}, nullptr), MIB_ERR_PARAM);
}

TEST_F(Framework, AlarmTablesLiveFromAddToDel) {
  uint8_t row[kRowSize];
  std::memcpy(row, stored(1).data(), kRowSize);
  MibAlarmTable table{};
  EXPECT_EQ(mib_alarm_table_get(kProbe, 1, &table), MIB_ERR_NOT_FOUND);
  EXPECT_EQ(mib_alarm_table_add(kProbe, row), MIB_OK);
  EXPECT_EQ(mib_alarm_table_add(kProbe, row), MIB_ERR_DUPLICATE);
  table.alarmBitmap[3] = 0x10;
  EXPECT_EQ(mib_alarm_table_set(kProbe, 1, &table), MIB_OK);
  // 0x10 in byte 3 is the fourth bit from the top, so the alarm is 3 × 8 + 3 = 27. The probe's
  // operations register no alarm handler, so the "alarm" command is refused.
  EXPECT_EQ(exec("alarms Probe 1"), "alarms Probe 0x0001: 27\n");
  EXPECT_EQ(mib_alarm_table_set(kProbe, 2, &table), MIB_ERR_NOT_FOUND);
  EXPECT_EQ(exec("alarm Probe 1 3 on"), "error: table Probe has no alarm handler\n");
  // The alarm table is keyed by the entity id in the row. Once it is deleted, a second delete and
  // the alarms command both find nothing.
  EXPECT_EQ(mib_alarm_table_del(kProbe, row), MIB_OK);
  EXPECT_EQ(mib_alarm_table_del(kProbe, row), MIB_ERR_NOT_FOUND);
  EXPECT_EQ(exec("alarms Probe 1"), "error: no alarm table for Probe 0x0001\n");
}

TEST(MeIds, EthernetUnisOfSlotOneMapToPortsZeroToThree) {
  struct Case {
    uint16_t meId;
    int rc;
    uint32_t port;
  } const cases[] = {{0x0101, MIB_OK, 0},
                     {0x0102, MIB_OK, 1},
                     {0x0103, MIB_OK, 2},
                     {0x0104, MIB_OK, 3},
                     {0x0100, MIB_ERR_NOT_FOUND, 99},
                     {0x0105, MIB_ERR_NOT_FOUND, 99},
                     {0x0201, MIB_ERR_NOT_FOUND, 99},
                     {0x0000, MIB_ERR_NOT_FOUND, 99},
                     {0xFFFF, MIB_ERR_NOT_FOUND, 99}};
  // Only ids 0x0101 to 0x0104 map, to ports 0 to 3. On failure both outputs keep their prior value
  // of 99.
  for (const Case &c : cases) {
    uint32_t port = 99;
    uint16_t switchPort = 99;
    EXPECT_EQ(poe_me_id_to_port_id(c.meId, &port), c.rc) << c.meId;
    EXPECT_EQ(pptp_eth_uni_me_id_to_switch_port(c.meId, &switchPort), c.rc) << c.meId;
    EXPECT_EQ(port, c.port) << c.meId;
    EXPECT_EQ(switchPort, c.port) << c.meId;
  }
  EXPECT_EQ(poe_me_id_to_port_id(0x0101, nullptr), MIB_ERR_PARAM);
}

TEST_F(Framework, CommandLinesAreBounded) {
  int rc = 0;
  EXPECT_EQ(exec(std::string(OMCI_HOST_LINE_MAX + 1, 'x'), &rc),
            "error: line longer than 4096 bytes\n");
  EXPECT_EQ(rc, 1);
  std::string many = "get Probe 1";
  for (int i = 0; i < 70; ++i) many += " Byte";
  // "get Probe 1" plus 70 names makes 73 words, over the 64 allowed.
  EXPECT_EQ(exec(many), "error: more than 64 words\n");
  EXPECT_EQ(exec("set Probe 1 Name=\"\\x4\""), "error: \\x needs two hex digits\n");
  exec("quit", &rc);
  EXPECT_EQ(rc, 2);
  // A null output stream is an error (1), while quit returns 2.
  EXPECT_EQ(omci_host_exec(nullptr, "tables"), 1);
}

TEST(Journal, RecordsCallsInOrderUpToItsCap) {
  host_journal_clear();
  host_journal_add("before enabling");
  // The entry added before enabling is not recorded. Once enabled, each stub call logs its name
  // and arguments as one line.
  host_journal_enable(1);
  uint32_t port;
  (void)poe_me_id_to_port_id(0x0102, &port);
  MIB_ATTRS_SET set = 1;
  (void)MIB_ClearAttrSet(&set);
  EXPECT_STREQ(host_journal_text(), "poe_me_id_to_port_id(0x0102)\nMIB_ClearAttrSet()\n");
  // Each entry is 500 digits plus a newline, written CAP/16 times, which far exceeds the cap. The
  // text stays within HOST_JOURNAL_CAP and ends with the full marker. Clearing resets it, so
  // recording starts again.
  for (int i = 0; i < HOST_JOURNAL_CAP / 16; ++i) host_journal_add("%0500d", i);
  const std::string text = host_journal_text();
  EXPECT_LE(text.size(), static_cast<size_t>(HOST_JOURNAL_CAP));
  EXPECT_TRUE(text.ends_with("... journal full\n"));
  host_journal_clear();
  host_journal_add("again");
  EXPECT_STREQ(host_journal_text(), "again\n");
  host_journal_enable(0);
  host_journal_clear();
}

}  // namespace
