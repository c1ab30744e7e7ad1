// The virtual ONU in process: OMCI messages built byte by byte in, answers
// compared byte by byte, over two probe tables (one allowing Create and
// Delete, one only Set and Get).  Every result code the message set can
// give, the retransmission rule, MIB reset and upload, notifications, and
// datagrams that must change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "frame.h"
#include "omci_host.h"
#include "omci_mib.h"

namespace {

// Probe: Create, Delete, Set, Get.
//   0 EntityID | 2 Byte u8 (reported) | 4 Word u16 hex | 8 Long u32 | 12 Name text 5 (reported)
//   18 Meter u16 read-only | 20 Big text 24; 45 bytes, row of 48.
constexpr MIB_TABLE_INDEX kProbe = 1, kPlain = 2;
constexpr uint16_t kProbeClass = 0xFF10, kPlainClass = 0xFF11;
constexpr uint32_t kRowSize = 48;

// Attribute n of the ME is the nth entry after EntityID, so Byte is attribute 1 (mask 0x8000) and
// Big is attribute 6 (mask 0x0400). Meter alone among the attributes is MIB_ATTR_READ, which is
// why a Set naming it fails. The field set to 1 on Byte and Name is what makes those two appear in
// change notifications.
MibAttrInfo probeAttrs[] = {
    {"EntityID", "Entity ID", MIB_ATTR_TYPE_UINT16, 2, 1, 1, MIB_ATTR_DSP_HEX, MIB_ATTR_READ, 0, 1},
    {"Byte", "Byte", MIB_ATTR_TYPE_UINT8, 1, 0, 1, MIB_ATTR_DSP_DEC, MIB_ATTR_READ_WRITE, 1, 1},
    {"Word", "Word", MIB_ATTR_TYPE_UINT16, 2, 0, 1, MIB_ATTR_DSP_HEX, MIB_ATTR_READ_WRITE, 0, 1},
    {"Long", "Long", MIB_ATTR_TYPE_UINT32, 4, 0, 1, MIB_ATTR_DSP_DEC, MIB_ATTR_READ_WRITE, 0, 1},
    {"Name", "Name", MIB_ATTR_TYPE_STR, 5, 0, 1, MIB_ATTR_DSP_STR, MIB_ATTR_READ_WRITE, 1, 1},
    {"Meter", "Meter", MIB_ATTR_TYPE_UINT16, 2, 0, 1, MIB_ATTR_DSP_DEC, MIB_ATTR_READ, 0, 1},
    {"Big", "Big", MIB_ATTR_TYPE_STR, 24, 0, 1, MIB_ATTR_DSP_STR, MIB_ATTR_READ_WRITE, 0, 1},
};
// Only byte 2, Byte's offset, is set, so every new or reset Probe instance starts with Byte 7 and
// the rest zero; the Get, Delete and MIB reset checks look for that 7.
uint8_t probeDefault[kRowSize] = {0, 0, 7};  // Byte 7
// Plain has one attribute, and its table allows only Set and Get, so a Create on it answers not
// supported.
MibAttrInfo plainAttrs[] = {
    {"EntityID", "Entity ID", MIB_ATTR_TYPE_UINT16, 2, 1, 1, MIB_ATTR_DSP_HEX, MIB_ATTR_READ, 0, 1},
    {"Level", "Level", MIB_ATTR_TYPE_UINT8, 1, 0, 1, MIB_ATTR_DSP_DEC, MIB_ATTR_READ_WRITE, 0, 1},
};
// Eight bytes, matching the row size given in gPlainInfo.
uint8_t plainDefault[8] = {};

// The driver's view for one test: SetUp replaces it with a fresh value, and tests set result to
// make the driver refuse.
struct Probe {
  int result = 0;
  std::vector<MIB_OPERA_TYPE> ops;
  MIB_ATTRS_SET lastSet = 0;
} probe;

// Records every call, adds or removes the instance's alarm entry so probeAlarm can find it later,
// and fills Meter on a Get. In the attribute set bit n is attribute n, so a Get of mask 0xF800
// arrives as 0x3E.
int probeDrvCfg(void *pOld, void *pNew, MIB_OPERA_TYPE op, MIB_ATTRS_SET set) {
  probe.ops.push_back(op);
  probe.lastSet = set;
  if (op == MIB_ADD) (void)mib_alarm_table_add(kProbe, pNew);
  if (op == MIB_DEL) (void)mib_alarm_table_del(kProbe, pOld);
  // Bit 5 is Meter, stored at row offset 18. Without this write the Get answer would show Meter as
  // 0000 instead of 38f3.
  if (op == MIB_GET && (set & (1u << 5))) {
    const uint16_t meter = 0x38F3;
    std::memcpy(static_cast<uint8_t *>(pNew) + 18, &meter, 2);
  }
  // A non-zero return is answered as result 1, processing error.
  return probe.result;
}
// Plain's driver accepts every operation.
int plainDrvCfg(void *, void *, MIB_OPERA_TYPE, MIB_ATTRS_SET) { return 0; }
// Reads the instance's alarm entry, lets mib_alarm_table_update apply the event and fill notify,
// then writes the entry back. It returns 1 when the instance has no entry, as for one never added
// through MIB_ADD, or when the write fails.
int probeAlarm(MIB_TABLE_INDEX index, MibAlarmEvent event, uint16_t *instance, uint32_t *notify) {
  *instance = event.instanceId;
  MibAlarmTable table{};
  // A zero-filled table is passed so nothing stale is read if the lookup fails.
  if (mib_alarm_table_get(index, *instance, &table) != 0) return 1;
  (void)mib_alarm_table_update(&table, event, notify);
  return mib_alarm_table_set(index, *instance, &table) == 0 ? 0 : 1;
}

// Besides MIB_ACTION_SET and MIB_ACTION_GET, the action mask carries bits 4 and 6. Those are what
// let Create and Delete through here, while Plain, lacking them, answers not supported. The 7
// matches the seven entries of probeAttrs.
MibTableInfo gProbeInfo = {"Probe",
                           "PRB",
                           "Probe",
                           kProbeClass,
                           0,
                           4,
                           (1u << 4) | (1u << 6) | MIB_ACTION_SET | MIB_ACTION_GET,
                           7,
                           kRowSize,
                           probeDefault,
                           probeAttrs};
// Only the driver slot and the eighth slot, the alarm handler, are filled.
MibTableOper gProbeOper = {probeDrvCfg, nullptr, nullptr,    nullptr, nullptr,
                           nullptr,     nullptr, probeAlarm, nullptr};
// Plain has two attributes in a row of 8 bytes, and no alarm handler.
MibTableInfo gPlainInfo = {
    "Plain", "PLN", "Plain",      kPlainClass, 0, 4, MIB_ACTION_SET | MIB_ACTION_GET,
    2,       8,     plainDefault, plainAttrs};
MibTableOper gPlainOper = {plainDrvCfg, nullptr, nullptr, nullptr, nullptr,
                           nullptr,     nullptr, nullptr, nullptr};

// The key handed to the ONU at start. integrityKey derives from it the key that signs requests and
// checks answers.
const uint8_t kSessionKey[16] = {0x38, 0xF3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

// A string that does not parse is reported as a test failure naming the text, and whatever bytes
// were produced are still returned.
std::vector<uint8_t> hex(const std::string &text) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(omci::fromHex(text, bytes)) << text;
  return bytes;
}

// Each test starts from a reset host with both tables registered and Probe 1, Probe 2 and Plain 1
// made from the instance list. The text after # makes no instance: the upload test finds only
// those three.
class Onu : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset must come before registration, or tables from an earlier test would remain.
    omci_host_reset();
    probe = Probe{};
    ASSERT_EQ(MIB_InfoRegister(kProbe, &gProbeInfo, &gProbeOper), MIB_OK);
    ASSERT_EQ(MIB_InfoRegister(kPlain, &gPlainInfo, &gPlainOper), MIB_OK);
    // The third argument is the log stream; nullptr is passed here, and OnuStart passes a stream
    // to collect error text.
    ASSERT_EQ(omci_host_onu_start("Probe 1 2 # two\nPlain 1\n", kSessionKey, nullptr), 0);
    std::memcpy(sessionKey_.data(), kSessionKey, 16);
    // The same integrity key is used to encode requests and to decode answers, so both sides agree
    // on extended-message MICs.
    integrity_ = omci::integrityKey(sessionKey_);
    // Clearing here leaves in ops only the driver calls caused by the test's own messages.
    probe.ops.clear();
  }
  void TearDown() override { omci_host_onu_stop(); }

  // A request as an OLT sends it: AR set, this transaction id.
  std::vector<uint8_t> request(uint16_t tci, uint8_t mt, uint16_t cls, uint16_t instance,
                               const std::string &contents = "", bool extended = false) {
    omci::Frame f;
    f.tci = tci;
    // The AR bit asks for an answer; NoAnswerWhenNoneIsAskedFor clears it to see that no answer
    // comes.
    f.type = static_cast<uint8_t>(omci::kTypeAr | mt);
    f.device = extended ? omci::kExtendedDevice : omci::kBaselineDevice;
    f.meClass = cls;
    f.meInstance = instance;
    f.contents = hex(contents);
    return omci::encodeFrame(f, &integrity_, omci::Direction::kToOnu);
  }
  // The answer's bytes ("" for none).
  std::vector<uint8_t> exchange(const std::vector<uint8_t> &bytes) {
    uint8_t answer[OMCI_HOST_FRAME_MAX];
    // A return of zero means no answer, which gives an empty vector. now_ is the clock the ONU
    // sees, which the upload-timeout check advances.
    const size_t n = omci_host_onu_input(bytes.data(), bytes.size(), now_, answer);
    return std::vector<uint8_t>(answer, answer + n);
  }
  // The answer, decoded and checked.
  omci::Frame send(const std::vector<uint8_t> &bytes) {
    const std::vector<uint8_t> a = exchange(bytes);
    omci::Frame f;
    // An empty or invalid answer fails this check, and the returned Frame is then left empty.
    EXPECT_EQ(omci::decodeFrame(a.data(), a.size(), &integrity_, omci::Direction::kToOlt, f),
              omci::Decoded::kOk);
    return f;
  }
  std::vector<std::vector<uint8_t>> notices() {
    std::vector<std::vector<uint8_t>> all;
    // The loop drains the queue: it stops when omci_host_onu_notice returns 0.
    uint8_t frame[OMCI_HOST_FRAME_MAX];
    while (const size_t n = omci_host_onu_notice(frame)) all.emplace_back(frame, frame + n);
    return all;
  }
  // A baseline message's 44 bytes before the CRC, as hex, with its CRC.
  static std::string withCrc(const std::string &first44) {
    std::vector<uint8_t> b = hex(first44);
    EXPECT_EQ(b.size(), 44u) << first44;
    b.resize(48);
    // The CRC is appended so expected answers can be written without computing it by hand.
    omci::store_be32(b.data() + 44, omci::aal5Crc(b.data(), 44));
    return omci::toHex(b.data(), b.size());
  }
  static std::string hexOf(const std::vector<uint8_t> &b) {
    return omci::toHex(b.data(), b.size());
  }
  omci_host_onu_counts counts() {
    omci_host_onu_counts c{};
    EXPECT_EQ(omci_host_onu_counters(&c), 0);
    return c;
  }

  omci::Key sessionKey_{}, integrity_{};
  // now_ is in milliseconds, as the one-minute upload limit reached with a step of 60000 shows.
  uint64_t now_ = 1000;
};

// The type byte 0x29 is the AK bit with Get, and 0x0a is the baseline device. The 14 bytes of
// values (1+2+4+5+2) are followed by 11 zero bytes filling the 25-byte value area. Then come the
// two 16-bit masks at contents offsets 28 and 30.
TEST_F(Onu, GetAnswersByteByByte) {
  // Get Byte, Word, Long, Name, Meter of Probe 1: 0xF800.
  const std::vector<uint8_t> answer = exchange(request(0x38F3, omci::kGet, kProbeClass, 1, "f800"));
  EXPECT_EQ(hexOf(answer), withCrc("38f3"
                                   "29"
                                   "0a"
                                   "ff10"
                                   "0001"
                                   "00"    // processed
                                   "f800"  // the attributes in the answer
                                   "07"
                                   "0000"
                                   "00000000"
                                   "0000000000"
                                   "38f3"  // 14 of 25 bytes
                                   "0000000000000000000000"
                                   "0000"
                                   "0000"  // unsupported, failed
                                   "0000"
                                   "0028"));
  EXPECT_EQ(probe.ops, std::vector<MIB_OPERA_TYPE>{MIB_GET});
  // Mask 0xF800 names attributes 1 to 5, which the driver receives as bits 1 to 5: 0x3E.
  EXPECT_EQ(probe.lastSet, 0x3Eu) << "attributes 2 to 6";
}

// Mask 0x7000 names Word, Long and Name, whose values follow in attribute order: 2+4+5 bytes,
// big-endian.
TEST_F(Onu, SetThenGetCarryValuesInNetworkOrder) {
  // Set Word 0x38f3, Long 0x01020304, Name "ab".
  omci::Frame a = send(request(5, omci::kSet, kProbeClass, 2,
                               "7000"
                               "38f3"
                               "01020304"
                               "6162000000"));
  EXPECT_EQ(a.mt(), omci::kSet);
  EXPECT_TRUE(a.ak());
  EXPECT_EQ(a.tci, 5);
  // A Set answer is the result followed by the unsupported and failed masks, all zero here.
  EXPECT_EQ(hexOf(std::vector<uint8_t>(a.contents.begin(), a.contents.begin() + 5)), "0000000000");
  a = send(request(6, omci::kGet, kProbeClass, 2, "7000"));
  EXPECT_EQ(hexOf(std::vector<uint8_t>(a.contents.begin(), a.contents.begin() + 14)),
            "00"
            "7000"
            "38f3"
            "01020304"
            "6162000000");
  // The extended Get answer: result, mask, unsupported, failed, then the values.
  a = send(request(7, omci::kGet, kProbeClass, 2, "3000", true));
  // Mask 0x3000 asks for Long and Name only. In the extended layout the masks come before the
  // values, so the answer is 1+2+2+2+4+5 = 16 bytes with no padding.
  EXPECT_TRUE(a.extended());
  EXPECT_EQ(hexOf(a.contents),
            "00"
            "3000"
            "0000"
            "0000"
            "01020304"
            "6162000000");
}

// Each case uses its own transaction id, so none is taken for a retransmission and answered from
// the cache.
TEST_F(Onu, EveryResultCode) {
  struct Case {
    const char *name;
    std::vector<uint8_t> message;
    int driverResult;
    std::string contents;  // the answer's first bytes
  } const cases[] = {
      {"0 processed",
       request(1, omci::kSet, kProbeClass, 1,
               "8000"
               "09"),
       0, "00"},
      {"1 processing error: the driver refuses",
       request(2, omci::kSet, kProbeClass, 1,
               "8000"
               "09"),
       1, "01"},
      {"2 not supported: Create where only Set and Get are",
       request(3, omci::kCreate, kPlainClass, 2, "00"), 0, "02"},
      {"2 not supported: a message type the ONU does not run",
       request(4, omci::kReboot, omci::kOnuDataClass, 0), 0, "02"},
      {"3 parameter error: a Set naming no attribute",
       request(5, omci::kSet, kProbeClass, 1, "0000"), 0, "03"},
      {"3 parameter error: values cut short",
       request(6, omci::kSet, kProbeClass, 1,
               "4000"
               "38",
               true),
       0, "03"},
      {"4 unknown managed entity", request(7, omci::kGet, 0x1234, 1, "8000"), 0, "04"},
      {"5 unknown instance", request(8, omci::kGet, kProbeClass, 9, "8000"), 0, "05"},
      {"5 unknown instance of the ONU data", request(9, omci::kGet, omci::kOnuDataClass, 1, "8000"),
       0, "05"},
      {"7 instance exists", request(10, omci::kCreate, kProbeClass, 1), 0, "07"},
      {"9 a read-only attribute",
       request(11, omci::kSet, kProbeClass, 1,
               "8800"
               "09"
               "0001"),
       0,
       "09"
       "0000"
       "0800"},
      {"9 an attribute the ME lacks", request(12, omci::kGet, kProbeClass, 1, "8100"), 0,
       "09"
       "8000"
       "09" +
           std::string(48, '0') +
           "0100"
           "0000"},
  };
  for (const Case &c : cases) {
    // The driver's return is set before each send, and only the second case uses 1.
    probe.result = c.driverResult;
    const omci::Frame a = send(c.message);
    EXPECT_EQ(hexOf(a.contents).substr(0, c.contents.size()), c.contents) << c.name;
  }
  // 6 device busy: changes wait while a MIB upload is under way.
  probe.result = 0;
  // The first two bytes of a MIB Upload answer are the number of parts the OLT must then fetch
  // with Upload Next.
  omci::Frame a = send(request(20, omci::kMibUpload, omci::kOnuDataClass, 0));
  const uint16_t parts = omci::load_be16(a.contents.data());
  EXPECT_EQ(send(request(21, omci::kSet, kProbeClass, 1,
                         "8000"
                         "01"))
                .contents[0],
            omci::kDeviceBusy);
  EXPECT_EQ(send(request(22, omci::kDelete, kProbeClass, 2)).contents[0], omci::kDeviceBusy);
  // A Get changes nothing, so it is still processed while the upload holds changes back.
  EXPECT_EQ(send(request(23, omci::kGet, kProbeClass, 1, "8000")).contents[0], omci::kProcessed);
  // Fetching every part, numbered from 0, ends the upload, so the Set that follows is processed.
  for (uint16_t n = 0; n < parts; ++n) {
    char seq[5];
    std::snprintf(seq, sizeof seq, "%04x", n);
    (void)send(
        request(static_cast<uint16_t>(30 + n), omci::kMibUploadNext, omci::kOnuDataClass, 0, seq));
  }
  EXPECT_EQ(send(request(40, omci::kSet, kProbeClass, 1,
                         "8000"
                         "01"))
                .contents[0],
            omci::kProcessed);
  // An upload the OLT leaves unfinished holds changes back for a minute at most.
  (void)send(request(41, omci::kMibUpload, omci::kOnuDataClass, 0));
  // The second upload began at now_ 1000. At 60999 it still holds, and at 61000 it no longer does:
  // the limit is 60000 ms from the upload, with changes held while less time has passed.
  now_ += 59999;
  EXPECT_EQ(send(request(42, omci::kSet, kProbeClass, 1,
                         "8000"
                         "02"))
                .contents[0],
            omci::kDeviceBusy);
  now_ += 1;
  EXPECT_EQ(send(request(43, omci::kSet, kProbeClass, 1,
                         "8000"
                         "02"))
                .contents[0],
            omci::kProcessed);
}

// Mask 0xFC00 asks for attributes 1 to 6. Big, attribute 6 (0x0400), would need 24 more bytes
// after the first 14 and is named in the failed mask instead.
TEST_F(Onu, GetAnswersWhatFitsAndNamesTheRestFailed) {
  // Everything of Probe 1: Byte, Word, Long, Name, Meter take 14 bytes; Big
  // (24) does not fit the 25 of a baseline answer.
  omci::Frame a = send(request(1, omci::kGet, kProbeClass, 1, "fc00"));
  EXPECT_EQ(a.contents[0], omci::kAttributesFailed);
  // The answer's mask is cut down to the attributes whose values are present.
  EXPECT_EQ(omci::load_be16(a.contents.data() + 1), 0xF800);
  EXPECT_EQ(omci::load_be16(a.contents.data() + 28), 0x0000);
  EXPECT_EQ(omci::load_be16(a.contents.data() + 30), 0x0400);
  // Asked alone, it fits; extended, all of them do.
  a = send(request(2, omci::kGet, kProbeClass, 1, "0400"));
  EXPECT_EQ(a.contents[0], omci::kProcessed);
  a = send(request(3, omci::kGet, kProbeClass, 1, "fc00", true));
  EXPECT_EQ(a.contents[0], omci::kProcessed);
  // 7 bytes of result and three masks, 14 bytes for attributes 1 to 5, and 24 for Big.
  EXPECT_EQ(a.contents.size(), 7u + 14 + 24);
}

// Identical bytes with the same transaction id are answered from the stored answer without calling
// the driver.
TEST_F(Onu, ARepeatedMessageGetsTheSameAnswerWithoutTheDriver) {
  const std::vector<uint8_t> set = request(0x0101, omci::kSet, kProbeClass, 1,
                                           "8000"
                                           "2a");
  const std::vector<uint8_t> first = exchange(set);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(probe.ops.size(), 1u);
  // With the driver now returning 1, a real second run would answer processing error, so an
  // unchanged answer proves it was not run.
  probe.result = 1;  // were the driver run again, the answer would change
  EXPECT_EQ(exchange(set), first);
  EXPECT_EQ(probe.ops.size(), 1u);
  EXPECT_EQ(counts().repeated, 1u);
  // A high-priority message keeps its own last answer.
  probe.result = 0;
  // Transaction id 0x8101 has its top bit set. Its answer is kept apart, so resending the first
  // message afterwards still finds that message's own answer.
  const std::vector<uint8_t> high = request(0x8101, omci::kGet, kProbeClass, 1, "8000");
  EXPECT_FALSE(exchange(high).empty());
  EXPECT_EQ(exchange(set), first);
  EXPECT_EQ(probe.ops.size(), 2u);
  // The same transaction id on another message is a new message.
  EXPECT_EQ(send(request(0x0101, omci::kSet, kProbeClass, 1,
                         "8000"
                         "2b"))
                .contents[0],
            omci::kProcessed);
  // The third driver call is the Set with the changed value.
  EXPECT_EQ(probe.ops.size(), 3u);
}

// Each case alters one part of an otherwise valid Set. None may reach the driver or change Byte,
// and each is counted under one heading.
TEST_F(Onu, MalformedDatagramsGetNoAnswerChangeNothingAndAreCounted) {
  std::vector<uint8_t> good = request(9, omci::kSet, kProbeClass, 1,
                                      "8000"
                                      "63");
  std::vector<uint8_t> ext = request(9, omci::kSet, kProbeClass, 1,
                                     "8000"
                                     "63",
                                     true);
  // Replaces one byte and keeps the CRC, so only that byte is wrong. Offset 3 is the device id, 42
  // the length in the baseline trailer, 44 to 47 the CRC, and 9 the low byte of the extended
  // contents length.
  auto with = [](std::vector<uint8_t> b, size_t at, uint8_t v) {
    b.at(at) = v;
    return b;
  };
  // A correctly formed answer (AK without AR) sent toward the ONU; it is counted as not a request.
  omci::Frame answerFrame;
  answerFrame.tci = 9;
  answerFrame.type = omci::kTypeAk | omci::kSet;
  answerFrame.meClass = kProbeClass;
  answerFrame.meInstance = 1;
  answerFrame.contents = {0x80, 0, 0x63};
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  } const cases[] = {
      {"nothing", {}},
      {"short", std::vector<uint8_t>(good.begin(), good.begin() + 47)},
      {"long",
       [&] {
         auto b = good;
         b.push_back(0);
         return b;
       }()},
      {"device 0x09", with(good, 3, 0x09)},
      {"CRC", with(good, 46, good[46] ^ 0x10)},
      {"SDU length", with(good, 42, 1)},
      {"MIC", with(ext, ext.size() - 2, ext[ext.size() - 2] ^ 1)},
      {"extended length", with(ext, 9, 0xFF)},
      {"an answer", omci::encodeFrame(answerFrame, nullptr, omci::Direction::kToOnu)},
      {"the DB bit", with(with(good, 2, good[2] | 0x80), 47, 0)},
      {"oversized", std::vector<uint8_t>(2048, 0x0B)},
  };
  // Each of the eleven datagrams must draw no answer.
  for (const Case &c : cases) EXPECT_TRUE(exchange(c.bytes).empty()) << c.name;
  EXPECT_TRUE(probe.ops.empty());
  const omci_host_onu_counts n = counts();
  // The four headings below add up to 5+1+4+1 = 11, one per case.
  EXPECT_EQ(n.received, std::size(cases));
  EXPECT_EQ(n.answered, 0u);
  EXPECT_EQ(n.badLength, 5u);  // nothing, short, long, extended length, oversized
  EXPECT_EQ(n.badDevice, 1u);
  EXPECT_EQ(n.badTrailer, 4u);  // CRC, SDU length, MIC, DB bit (its CRC is wrong too)
  EXPECT_EQ(n.notRequest, 1u);
  // The row is as it was: Byte still 7.
  const omci::Frame a = send(request(10, omci::kGet, kProbeClass, 1, "8000"));
  // In a Get answer, offset 0 is the result, 1 and 2 the mask, and 3 the first value, Byte.
  EXPECT_EQ(a.contents[3], 7);
  // Without a session key an extended message is counted as such.
  omci_host_onu_stop();
  // Started without a session key, the ONU cannot check an extended message's MIC, and counts it
  // under noKey.
  ASSERT_EQ(omci_host_onu_start("", nullptr, nullptr), 0);
  EXPECT_TRUE(exchange(ext).empty());
  EXPECT_EQ(counts().noKey, 1u);
}

// An extended Create of Probe 3 carries 1+2+4+5+24 = 36 bytes of values. The answer is the result
// followed by a 16-bit mask, both zero.
TEST_F(Onu, CreateAndDeleteWhereTheTableAllowsThem) {
  // Create carries the writable attributes in order: Byte, Word, Long, Name, Big.
  const std::string values =
      "05"
      "0102"
      "00000003"
      "7879000000" +
      std::string(48, '0');
  omci::Frame a = send(request(1, omci::kCreate, kProbeClass, 3, values, true));
  EXPECT_EQ(hexOf(a.contents),
            "00"
            "0000");
  EXPECT_EQ(probe.ops, std::vector<MIB_OPERA_TYPE>{MIB_ADD});
  a = send(request(2, omci::kGet, kProbeClass, 3, "f000"));
  EXPECT_EQ(hexOf(std::vector<uint8_t>(a.contents.begin(), a.contents.begin() + 10)),
            "00"
            "f000"
            "05"
            "0102"
            "00000003");
  EXPECT_EQ(send(request(3, omci::kDelete, kProbeClass, 3)).contents[0], omci::kProcessed);
  // After a Delete the instance is gone, so a second Delete answers unknown instance.
  EXPECT_EQ(send(request(4, omci::kDelete, kProbeClass, 3)).contents[0], omci::kUnknownInstance);
  // A baseline Create has no room for the 36 bytes: parameter error.
  EXPECT_EQ(send(request(5, omci::kCreate, kProbeClass, 4, values.substr(0, 64))).contents[0],
            omci::kParameterError);
}

// The count read at contents offset 3 rises once for each message that applied at least one
// change. The partial Set counts, but the Set whose only attribute is read-only does not, so four
// messages give 3.
TEST_F(Onu, MibDataSyncCountsChangesAndMibResetStartsAfresh) {
  auto sync = [&](uint16_t tci) {
    // The ONU data ME, class and instance from omci::kOnuDataClass and 0, holds the count as
    // attribute 1.
    return send(request(tci, omci::kGet, omci::kOnuDataClass, 0, "8000")).contents[3];
  };
  EXPECT_EQ(sync(1), 0);
  (void)send(request(2, omci::kSet, kProbeClass, 1,
                     "8000"
                     "01"));
  (void)send(request(3, omci::kSet, kProbeClass, 1,
                     "8800"
                     "01"
                     "0000"));  // partly applied
  (void)send(request(4, omci::kSet, kProbeClass, 1,
                     "0800"
                     "0000"));  // nothing applied
  (void)send(request(5, omci::kDelete, kProbeClass, 2));
  EXPECT_EQ(sync(6), 3);
  // The OLT may set it; 255 then wraps to 1, never 0.
  EXPECT_EQ(send(request(7, omci::kSet, omci::kOnuDataClass, 0,
                         "8000"
                         "ff"))
                .contents[0],
            0);
  (void)send(request(8, omci::kSet, kProbeClass, 1,
                     "8000"
                     "02"));
  // Set to 255 by the OLT, the next change gives 1: the count skips 0.
  EXPECT_EQ(sync(9), 1);

  probe.ops.clear();
  // The reset clears the count and rebuilds the instances from the start list, deleting Probe 1
  // and adding Probe 1 and Probe 2 again. Probe 2 needs no delete, having been deleted earlier.
  EXPECT_EQ(send(request(10, omci::kMibReset, omci::kOnuDataClass, 0)).contents[0], 0);
  EXPECT_EQ(sync(11), 0);
  // Probe 1 deleted and made again from the list, Probe 2 back too; Byte is 7 again.
  EXPECT_EQ(probe.ops, (std::vector<MIB_OPERA_TYPE>{MIB_DEL, MIB_ADD, MIB_ADD}));
  EXPECT_EQ(send(request(12, omci::kGet, kProbeClass, 1, "8000")).contents[3], 7);
  EXPECT_EQ(send(request(13, omci::kGet, kProbeClass, 2, "8000")).contents[0], 0);
}

TEST_F(Onu, MibUploadListsEveryInstanceInParts) {
  // Six parts: one for the ONU data, two for each Probe instance (14 bytes of values, then Big's
  // 24), and one for Plain 1.
  omci::Frame a = send(request(1, omci::kMibUpload, omci::kOnuDataClass, 0));
  // ONU data; Probe 1 and 2 in two parts each (14 bytes, then Big's 24); Plain 1.
  ASSERT_EQ(hexOf(std::vector<uint8_t>(a.contents.begin(), a.contents.begin() + 2)), "0006");
  std::vector<std::string> parts;
  for (uint16_t n = 0; n < 7; ++n) {
    char seq[5];
    std::snprintf(seq, sizeof seq, "%04x", n);
    a = send(
        request(static_cast<uint16_t>(2 + n), omci::kMibUploadNext, omci::kOnuDataClass, 0, seq));
    parts.push_back(hexOf(a.contents));
  }
  // Each baseline upload part is class, instance, mask and values, padded with zeros to 32 bytes.
  const std::string zeros(64, '0');
  // Pads a part given in hex to 64 hex digits, the 32 contents bytes.
  auto padded = [&](const std::string &s) { return s + zeros.substr(s.size()); };
  EXPECT_EQ(parts[0], padded("0002"
                             "0000"
                             "8000"
                             "00"));
  EXPECT_EQ(parts[1], padded("ff10"
                             "0001"
                             "f800"
                             "07"
                             "0000"
                             "00000000"
                             "0000000000"
                             "0000"));
  EXPECT_EQ(parts[2], padded("ff10"
                             "0001"
                             "0400"));
  EXPECT_EQ(parts[3], padded("ff10"
                             "0002"
                             "f800"
                             "07"));
  EXPECT_EQ(parts[5], padded("ff11"
                             "0001"
                             "8000"
                             "00"));
  EXPECT_EQ(parts[6], zeros) << "past the last part: an answer naming no ME";

  // Extended: one record a ME, each after its values' size.
  a = send(request(20, omci::kMibUpload, omci::kOnuDataClass, 0, "", true));
  // Extended, all four MEs fit one answer, so the count is 1.
  EXPECT_EQ(hexOf(a.contents), "0001");
  a = send(request(21, omci::kMibUploadNext, omci::kOnuDataClass, 0, "0000", true));
  const std::string probeValues =
      "07"
      "0000"
      "00000000"
      "0000000000"
      "0000" +
      std::string(48, '0');
  // Each record is a 16-bit size of its values, then class, instance, mask and values. Probe's
  // size is 0x26, 38 = 14 + 24, with mask 0xFC00 naming all six attributes.
  EXPECT_EQ(hexOf(a.contents),
            "0001"
            "0002"
            "0000"
            "8000"
            "00"
            "0026"
            "ff10"
            "0001"
            "fc00" +
                probeValues +
                "0026"
                "ff10"
                "0002"
                "fc00" +
                probeValues +
                "0001"
                "ff11"
                "0001"
                "8000"
                "00");
}

// Mask 0xD000 sets Byte, Word and Name, but the notice names only Byte and Name, mask 0x9000.
TEST_F(Onu, NotificationsForChangesAndAlarms) {
  // Byte and Name are reported when they change (attrOptionB 1), Word is not.
  (void)send(request(1, omci::kSet, kProbeClass, 1,
                     "d000"
                     "09"
                     "0001"
                     "6869000000"));
  std::vector<std::vector<uint8_t>> n = notices();
  ASSERT_EQ(n.size(), 1u);
  // Type 0x11 with transaction id 0. The contents are the mask, Byte, the five Name bytes, and 24
  // zero bytes to make 32.
  EXPECT_EQ(hexOf(n[0]), withCrc("0000"
                                 "11"
                                 "0a"
                                 "ff10"
                                 "0001"
                                 "9000"
                                 "09"
                                 "6869000000" +
                                 std::string(48, '0') +
                                 "0000"
                                 "0028"));
  // Alarms: the whole bitmap, numbered 1, 2, …; MIB reset starts again at 1.
  ASSERT_EQ(omci_host_exec(stdout, "alarm Probe 1 2 on"), 0);
  // Alarm 2 appears as 0x20 in the first bitmap byte and alarm 9 as 0x40 in the second, so alarm n
  // is bit 7 - n%8 of byte n/8. The second notice carries both.
  ASSERT_EQ(omci_host_exec(stdout, "alarm Probe 1 9 on"), 0);
  n = notices();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(hexOf(n[0]), withCrc("0000"
                                 "10"
                                 "0a"
                                 "ff10"
                                 "0001"
                                 "20" +
                                 std::string(54, '0') +
                                 "000000"
                                 "01"
                                 "0000"
                                 "0028"));
  EXPECT_EQ(hexOf(std::vector<uint8_t>(n[1].begin() + 8, n[1].begin() + 10)), "2040");
  // Offset 39 is the last contents byte, which holds the alarm sequence number: 1 for the first
  // notice, 2 for the second.
  EXPECT_EQ(n[1][39], 2);
  (void)send(request(2, omci::kMibReset, omci::kOnuDataClass, 0));
  (void)notices();
  ASSERT_EQ(omci_host_exec(stdout, "alarm Probe 1 3 on"), 0);
  n = notices();
  ASSERT_EQ(n.size(), 1u);
  // After the MIB reset the sequence number starts again at 1.
  EXPECT_EQ(n[0][39], 1);
  // After an extended message, notifications are extended too.
  (void)send(request(3, omci::kGet, kProbeClass, 1, "8000", true));
  (void)send(request(4, omci::kSet, kProbeClass, 1,
                     "8000"
                     "0a"));
  n = notices();
  ASSERT_EQ(n.size(), 1u);
  // The Set here is baseline, and its notice is baseline even though the Get before it was
  // extended.
  EXPECT_EQ(n[0][3], omci::kBaselineDevice);
  (void)send(request(5, omci::kSet, kProbeClass, 1,
                     "8000"
                     "0b",
                     true));
  n = notices();
  ASSERT_EQ(n.size(), 1u);
  // The notice takes the extended format of the extended Set that caused it.
  EXPECT_EQ(n[0][3], omci::kExtendedDevice);
}

// 150 rounds of on and off make 300 alarm events. With none fetched, 256 notices are kept and the
// other 44 are counted as dropped.
TEST_F(Onu, NotificationsWaitingForAnOltAreCapped) {
  // 300 alarm events, none fetched: 256 wait, the rest are counted as lost.
  FILE *quiet = std::fopen("/dev/null", "we");
  ASSERT_NE(quiet, nullptr);
  for (int i = 0; i < 150; ++i) {
    ASSERT_EQ(omci_host_exec(quiet, "alarm Probe 1 5 on"), 0);
    ASSERT_EQ(omci_host_exec(quiet, "alarm Probe 1 5 off"), 0);
  }
  std::fclose(quiet);
  // notices() drains the queue, so the counts read afterwards still report 256 queued and 44
  // dropped.
  EXPECT_EQ(notices().size(), 256u);
  EXPECT_EQ(counts().noticesDropped, 44u);
  EXPECT_EQ(counts().notices, 256u);
}

TEST_F(Onu, NoAnswerWhenNoneIsAskedFor) {
  std::vector<uint8_t> b = request(1, omci::kSet, kProbeClass, 1,
                                   "8000"
                                   "0c");
  // Clearing AR in the type byte asks for no answer, and the CRC is recomputed so the message
  // stays valid.
  b[2] &= static_cast<uint8_t>(~omci::kTypeAr);
  omci::store_be32(b.data() + 44, omci::aal5Crc(b.data(), 44));
  EXPECT_TRUE(exchange(b).empty());
  // The Set still reaches the driver; only the answer is left out.
  EXPECT_EQ(probe.ops, std::vector<MIB_OPERA_TYPE>{MIB_SET});
}

// No fixture here: only Plain is registered, and each instance list is given straight to start.
TEST(OnuStart, InstanceListsAreCheckedAndFailuresSaid) {
  omci_host_reset();
  ASSERT_EQ(MIB_InfoRegister(kPlain, &gPlainInfo, &gPlainOper), MIB_OK);
  char *text = nullptr;
  size_t size = 0;
  // The log text builds up in memory and is readable once the stream is closed.
  FILE *log = open_memstream(&text, &size);
  EXPECT_EQ(omci_host_onu_start("Plain 1 0x10000\n", nullptr, log), 2);
  EXPECT_EQ(omci_host_onu_start("Plain\n", nullptr, log), 2);
  // Return 2 marks a line that does not parse. Return 1 marks lists that parse but name a
  // duplicate or unknown table, and all such faults are reported on one line.
  EXPECT_EQ(omci_host_onu_start("Plain 1 1\nNone 3\n", nullptr, log), 1);
  std::fclose(log);
  EXPECT_EQ(std::string(text),
            "error: instance list: line 1: bad entity id '0x10000'\n"
            "error: instance list: line 1: usage: TABLE ID [ID...]\n"
            "error: instances: Plain 0x0001 listed twice; unknown table 'None'\n");
  // open_memstream's buffer belongs to the caller and is freed after fclose.
  std::free(text);
  omci_host_onu_stop();
}

}  // namespace
