// The WAN and radio calls of the platform library: the record encodings the
// setters write (pure, over bytes), then the C calls over a real store --
// read back, bad requests, counts, and workers changing one row side by side.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "catalogue.h"
#include "mib.h"
#include "radio_wan_records.h"

namespace {

using Wan = std::vector<uint8_t>;

// Zero-filled buffers the size of a WAN row and of a WLAN record.
Wan wanRow() { return Wan(MIB_WAN_ROW_SIZE); }
Wan wlanRecord() { return Wan(MIB_WLAN_ROW_SIZE); }

// Reads a text field of at most size bytes, stopping at the first zero. A field that fills its
// space with no terminator still gives a bounded string.
std::string text(const Wan &row, size_t at, size_t size) {
  const auto *p = reinterpret_cast<const char *>(row.data() + at);
  return std::string(p, strnlen(p, size));
}

// Copies the bytes without a terminator. The requests are zero-initialised, so the field ends
// where the copy does as long as the text is shorter than the field.
void put(char *field, const std::string &s) { std::memcpy(field, s.data(), s.size()); }

// ---- Prefix lengths and masks --------------------------------------------

TEST(RadioWanRecords, PrefixLengthsAndMasksTranslateBothWays) {
  // Each prefix length must give its mask, and the mask must give the length back. For example, 65
  // sets eight 0xFF bytes followed by 0x80, while 200 is capped at all 128 bits and reads back as
  // 128.
  struct Case {
    unsigned prefix;
    std::array<uint8_t, 16> mask;
    int back;  // what the mask gives back
  } const cases[] = {
      {0, {}, 0},
      {64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 64},
      {65, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}, 65},
      {7, {0xFE}, 7},
      {127,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFE},
       127},
      {200,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF},
       128},
  };
  for (const Case &c : cases) {
    uint8_t mask[16];
    mib::ipv6PrefixMask(c.prefix, mask);
    EXPECT_EQ(std::memcmp(mask, c.mask.data(), 16), 0) << c.prefix;
    EXPECT_EQ(mib::ipv6MaskPrefix(c.mask.data()), c.back) << c.prefix;
  }
  // A mask whose ones do not form one run from the top bit gives -1: holes has a zero byte between
  // ones, and late has 0x7F after 0xFF.
  const uint8_t holes[16] = {0xFF, 0x00, 0xFF};
  const uint8_t late[16] = {0xFF, 0x7F};
  EXPECT_EQ(mib::ipv6MaskPrefix(holes), -1);
  EXPECT_EQ(mib::ipv6MaskPrefix(late), -1);
}

// ---- WAN rows --------------------------------------------------------------

TEST(RadioWanRecords, WanRequestWritesOnlyTheNamedFieldsInTheRowsEncodings) {
  // Starts from a zero row with three bytes already set, to show which record bits and codes a
  // request keeps.
  Wan row = wanRow();
  row[WAN_ROW_DHCPV6_FLAGS] = 0x05;  // bits that are not the OLT's
  row[WAN_ROW_IPV6_ADDR_MODE] = 2;
  row[WAN_ROW_LAN_DHCP] = 0;
  const Wan untouched = row;
  Wan2ConfigRequest q{};
  q.index = 1;
  // 0x7FF sets the low eleven change bits, so every field filled below is written.
  q.changeMask = 0x7FF;
  q.row.ipVersion = 3;
  const uint8_t addr[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::memcpy(q.row.ipv6Address, addr, 16);
  // The request carries the /56 mask, but the row stores only the prefix length, 56.
  mib::ipv6PrefixMask(56, q.row.ipv6Mask);
  q.row.ipv6Gateway[0] = 0xFE;
  q.row.ipv6PriDns[15] = 0x53;
  q.row.ipv6SecDns[15] = 0x54;
  q.row.autoGetIpv6Addr = 1;         // address mode 2 already reads as 1: kept
  q.row.dhcpv6PrefixDelegation = 1;  // bit 0x02 only
  q.row.autoGetDnsAddr = 7;
  put(q.row.pppoeServiceName1, "isp-service");
  q.row.lanDhcp = 0;  // the OLT's 0 is a record byte other than 0
  EXPECT_TRUE(mib::applyWan2Request(q, row.data()));
  EXPECT_EQ(row[WAN_ROW_IP_VERSION], 3);
  EXPECT_EQ(std::memcmp(&row[WAN_ROW_IPV6_ADDR], addr, 16), 0);
  EXPECT_EQ(row[WAN_ROW_IPV6_PREFIX_LEN], 56);
  EXPECT_EQ(row[WAN_ROW_IPV6_GATEWAY], 0xFE);
  EXPECT_EQ(row[WAN_ROW_IPV6_DNS1 + 15], 0x53);
  EXPECT_EQ(row[WAN_ROW_IPV6_DNS2 + 15], 0x54);
  EXPECT_EQ(row[WAN_ROW_IPV6_ADDR_MODE], 2);
  // 0x05 with the delegation bit 0x02 added gives 0x07; the other flag bits survive.
  EXPECT_EQ(row[WAN_ROW_DHCPV6_FLAGS], 0x07);
  EXPECT_EQ(row[WAN_ROW_DNS_MODE], 7);
  EXPECT_EQ(text(row, WAN_ROW_PPPOE_SERVICE, 25), "isp-service");
  // The request's 0 is stored as 1; the calls test below sends 1 and finds 0 stored.
  EXPECT_EQ(row[WAN_ROW_LAN_DHCP], 1);
  // Nothing outside the named fields moved.
  Wan2ConfigRequest none = q;
  // The same request with no change bits must succeed and leave every byte as it was.
  none.changeMask = 0;
  Wan again = untouched;
  EXPECT_TRUE(mib::applyWan2Request(none, again.data()));
  EXPECT_EQ(again, untouched);
}

// For each value that has no record encoding, applying returns false and leaves that field's byte
// at 0x33. The ip version sent alongside it is still written.
TEST(RadioWanRecords, WanValuesWithoutAnEncodingLeaveTheirFieldAndSaySo) {
  struct Case {
    const char *name;
    uint32_t bit;
    void (*set)(Wan2ConfigRow &);
    size_t at;
  } const cases[] = {
      {"mask with a hole", WAN2_IPV6_MASK, [](Wan2ConfigRow &r) { r.ipv6Mask[1] = 0x0F; },
       WAN_ROW_IPV6_PREFIX_LEN},
      {"prefix delegation 2", WAN2_DHCPV6_PD,
       [](Wan2ConfigRow &r) { r.dhcpv6PrefixDelegation = 2; }, WAN_ROW_DHCPV6_FLAGS},
      {"LAN DHCP 5", WAN2_LAN_DHCP, [](Wan2ConfigRow &r) { r.lanDhcp = 5; }, WAN_ROW_LAN_DHCP},
      {"auto IPv6 9", WAN2_AUTO_IPV6, [](Wan2ConfigRow &r) { r.autoGetIpv6Addr = 9; },
       WAN_ROW_IPV6_ADDR_MODE},
  };
  for (const Case &c : cases) {
    Wan row = wanRow();
    row[c.at] = 0x33;
    Wan2ConfigRequest q{};
    q.index = 1;
    q.changeMask = c.bit | WAN2_IP_VERSION;
    q.row.ipVersion = 2;
    c.set(q.row);
    EXPECT_FALSE(mib::applyWan2Request(q, row.data())) << c.name;
    EXPECT_EQ(row[c.at], 0x33) << c.name;
    EXPECT_EQ(row[WAN_ROW_IP_VERSION], 2) << c.name << ": the other fields still apply";
  }
}

// The service name is one 50-byte field filled from two 25-byte halves in separate requests. A
// request with an empty first half writes only the second half, so two empty halves drop the tail.
// A first half shorter than 25 ends the name there.
TEST(RadioWanRecords, PppoeServiceHalvesArriveApart) {
  Wan row = wanRow();
  auto send = [&](const std::string &first, const std::string &second) {
    Wan2ConfigRequest q{};
    q.index = 1;
    q.changeMask = WAN2_PPPOE_SERVICE;
    put(q.row.pppoeServiceName1, first);
    put(q.row.pppoeServiceName2, second);
    EXPECT_TRUE(mib::applyWan2Request(q, row.data()));
  };
  const std::string head(25, 'a');
  send(head, "");
  send("", "tail-part");
  EXPECT_EQ(text(row, WAN_ROW_PPPOE_SERVICE, 50), head + "tail-part");
  send("", "");  // neither half: the name ends after the first
  EXPECT_EQ(text(row, WAN_ROW_PPPOE_SERVICE, 50), head);
  // The short first half ends the name and zeroes every byte of the second half.
  send("short", "");
  EXPECT_EQ(text(row, WAN_ROW_PPPOE_SERVICE, 25), "short");
  EXPECT_EQ(text(row, WAN_ROW_PPPOE_SERVICE + 25, 25), "");
}

// ---- WLAN records ----------------------------------------------------------

TEST(RadioWanRecords, SsidByteFieldsMapBackToTheRecordsCodes) {
  // Each case sets one byte in a zero record, sends one request field and checks the byte
  // afterwards. Some values map to other codes: encryption 3 becomes 4, first radio 3 becomes 8,
  // second radio 12 becomes 76. Some values keep a code already there: disabled keeps 4,
  // encryption 3 keeps 5. Admin 2 and encryption 5 are refused and leave the byte, while
  // encryption 9 is stored as it is. The band depends on the index: these cases use 1, 2 and 4 for
  // the first table and 5, 6 and 8 for the second.
  struct Case {
    const char *name;
    uint8_t index;
    uint32_t bit;
    size_t at;
    uint8_t before, requested, after;
    bool applied;
  } const cases[] = {
      {"enabled", 1, SSID_ADMIN, WLAN_ROW_DISABLED, 1, 1, 0, true},
      {"disabled", 1, SSID_ADMIN, WLAN_ROW_DISABLED, 0, 0, 1, true},
      {"disabled, kept code", 1, SSID_ADMIN, WLAN_ROW_DISABLED, 4, 0, 4, true},
      {"admin 2", 1, SSID_ADMIN, WLAN_ROW_DISABLED, 0, 2, 0, false},
      {"broadcast off", 1, SSID_BROADCAST, WLAN_ROW_HIDDEN, 0, 0, 1, true},
      {"encryption 2", 1, SSID_ENCRYPT_MODE, WLAN_ROW_ENCRYPTION, 0, 2, 2, true},
      {"encryption 3", 1, SSID_ENCRYPT_MODE, WLAN_ROW_ENCRYPTION, 0, 3, 4, true},
      {"encryption 3, kept 5", 1, SSID_ENCRYPT_MODE, WLAN_ROW_ENCRYPTION, 5, 3, 5, true},
      {"encryption 4", 1, SSID_ENCRYPT_MODE, WLAN_ROW_ENCRYPTION, 0, 4, 6, true},
      {"encryption 5", 1, SSID_ENCRYPT_MODE, WLAN_ROW_ENCRYPTION, 1, 5, 1, false},
      {"encryption 9", 1, SSID_ENCRYPT_MODE, WLAN_ROW_ENCRYPTION, 1, 9, 9, true},
      {"first radio 3", 2, SSID_WLAN_STANDARD, WLAN_ROW_BAND, 11, 3, 8, true},
      {"first radio 6", 4, SSID_WLAN_STANDARD, WLAN_ROW_BAND, 1, 6, 11, true},
      {"first radio 0", 1, SSID_WLAN_STANDARD, WLAN_ROW_BAND, 11, 0, 0, true},
      {"first radio 12", 1, SSID_WLAN_STANDARD, WLAN_ROW_BAND, 11, 12, 11, false},
      {"second radio 12", 5, SSID_WLAN_STANDARD, WLAN_ROW_BAND, 4, 12, 76, true},
      {"second radio 7", 8, SSID_WLAN_STANDARD, WLAN_ROW_BAND, 76, 7, 4, true},
      {"second radio 0, kept 3", 6, SSID_WLAN_STANDARD, WLAN_ROW_BAND, 3, 0, 3, true},
      {"second radio 6", 5, SSID_WLAN_STANDARD, WLAN_ROW_BAND, 76, 6, 76, false},
  };
  for (const Case &c : cases) {
    Wan record = wlanRecord();
    record[c.at] = c.before;
    SsidConfigRequest q{};
    q.index = c.index;
    q.changeMask = c.bit;
    // The same value goes into all four request fields, so changeMask alone decides which one the
    // call reads.
    q.row.ssidAdmin = q.row.ssidBroadAdmin = q.row.encryptMode = q.row.wlanStandard = c.requested;
    EXPECT_EQ(mib::applySsidRequest(q, record.data()), c.applied) << c.name;
    EXPECT_EQ(record[c.at], c.after) << c.name;
  }
}

// Requests for the SSID or the key, one after another, on one record.
class SsidParts : public ::testing::Test {
 protected:
  // One record shared by the calls of a test, so each request sees what the earlier ones left.
  Wan record = wlanRecord();
  void name(const std::string &first, const std::string &second) {
    SsidConfigRequest q{};
    q.index = 1;
    q.changeMask = SSID_NAME;
    put(q.row.ssidName1, first);
    put(q.row.ssidName2, second);
    EXPECT_TRUE(mib::applySsidRequest(q, record.data()));
  }
  void keyPart(int part, const std::string &value) {
    SsidConfigRequest q{};
    q.index = 1;
    q.changeMask = part == 1 ? SSID_KEY1 : part == 2 ? SSID_KEY2 : SSID_KEY3;
    put(part == 1 ? q.row.encryptKey1 : part == 2 ? q.row.encryptKey2 : q.row.encryptKey3, value);
    EXPECT_TRUE(mib::applySsidRequest(q, record.data()));
  }
  // The lengths 33 and 65 include a terminator byte after the 32-byte SSID and the 64-byte key.
  std::string ssid() const { return text(record, WLAN_ROW_SSID, 33); }
  std::string key() const { return text(record, WLAN_ROW_KEY, 65); }
};

// A 25-byte first part and a 7-byte second part make a 32-byte SSID. A full first part with an
// empty second keeps the stored tail, and an empty first part keeps the stored head, so either
// order gives the same name, with byte 32 left zero as the terminator.
TEST_F(SsidParts, ASsidOf32ComesInTwoRequestsInEitherOrder) {
  const std::string head = "ABCDEFGHIJKLMNOPQRSTUVWXY", tail = "1234567";
  name(head, "");
  name("", tail);
  EXPECT_EQ(ssid(), head + tail);
  record = wlanRecord();
  name("", tail);
  name(head, "");
  EXPECT_EQ(ssid(), head + tail);
  EXPECT_EQ(record[WLAN_ROW_SSID + 32], 0);
}

// The name home, shorter than 25, ends the SSID and clears the old tail, so the later full first
// part finds no tail to join. A request with both parts empty drops the tail again.
TEST_F(SsidParts, AShortFirstPartEndsTheSsidAndAnEmptyRequestDropsTheTail) {
  name(std::string(25, 'x'), "");
  name("", "tail");
  name("home", "");
  EXPECT_EQ(ssid(), "home");
  name(std::string(25, 'y'), "");
  EXPECT_EQ(ssid(), std::string(25, 'y')) << "the old tail does not come back";
  name("", "tail");
  EXPECT_EQ(ssid(), std::string(25, 'y') + "tail");
  name("", "");
  EXPECT_EQ(ssid(), std::string(25, 'y'));
}

// Each key part has its own change bit and may arrive in any order: 25, 25 and 14 bytes fill 64. A
// short part ends the key and zeroes every byte after it, including later parts. So short-key
// leaves bytes 9 onwards zero, and mid after a full first part leaves bytes 28 onwards zero.
TEST_F(SsidParts, KeyPartsHaveABitEachAndNoOldCharacterSurvivesAShorterKey) {
  const std::string p1(25, '1'), p2(25, '2'), p3(14, '3');
  keyPart(3, p3);
  keyPart(2, p2);
  keyPart(1, p1);
  EXPECT_EQ(key(), p1 + p2 + p3);
  keyPart(1, "short-key");
  EXPECT_EQ(key(), "short-key");
  for (size_t i = 9; i < 65; ++i) EXPECT_EQ(record[WLAN_ROW_KEY + i], 0) << i;
  keyPart(1, p1);
  keyPart(2, "mid");
  EXPECT_EQ(key(), p1 + "mid");
  for (size_t i = 28; i < 65; ++i) EXPECT_EQ(record[WLAN_ROW_KEY + i], 0) << i;
}

// With an empty name field, the display name is WAN followed by the interface index from the row's
// first four bytes, so 7 gives WAN7. A name that fills its field with no terminator is cut to one
// byte less than the field, so the result still ends in a zero.
TEST(RadioWanRecords, WanDisplayNameIsTheNameFieldOrMadeFromTheInterface) {
  Wan row = wanRow();
  char name[MIB_WAN_NAME_SIZE];
  const uint32_t ifindex = 7;
  std::memcpy(row.data(), &ifindex, 4);
  mib::wanDisplayName(row.data(), name);
  EXPECT_STREQ(name, "WAN7");
  std::memset(&row[WAN_ROW_NAME], 'n', MIB_WAN_NAME_SIZE);  // no terminator in the record
  mib::wanDisplayName(row.data(), name);
  EXPECT_EQ(std::string(name), std::string(MIB_WAN_NAME_SIZE - 1, 'n'));
}

// ---- The C calls over the store -------------------------------------------

uint32_t item(int id) {
  // mib_get reports whether the item exists; if not, the expectation fails and 0 is returned.
  uint32_t v = 0;
  EXPECT_TRUE(mib_get(id, &v));
  return v;
}

// Request index 1 names chain row 0. These two change bits give the stored last mask 0x84. The /64
// mask becomes prefix length 64, lanDhcp 1 is stored as 0, and the row's name is kept.
TEST(RadioWanCalls, SetWan2ConfigChangesTheStoredRowAndCountsTheRequest) {
  Wan2ConfigRequest q{};
  q.index = 1;
  q.changeMask = WAN2_IPV6_MASK | WAN2_LAN_DHCP;
  mib::ipv6PrefixMask(64, q.row.ipv6Mask);
  q.row.lanDhcp = 1;
  EXPECT_EQ(set_wan2_config(&q), 0);
  Wan row = wanRow();
  ASSERT_TRUE(mib_chain_get(MIB_WAN_CONNECTION_TBL, 0, row.data()));
  EXPECT_EQ(row[WAN_ROW_IPV6_PREFIX_LEN], 64);
  EXPECT_EQ(row[WAN_ROW_LAN_DHCP], 0);
  EXPECT_EQ(text(row, WAN_ROW_NAME, 64), "1_INTERNET_R_VID_100") << "the rest is kept";
  EXPECT_EQ(item(mib::kHostWan2ApplyCount), 1u);
  EXPECT_EQ(item(mib::kHostWan2LastMask), 0x84u);

  char name[MIB_WAN_NAME_SIZE] = {};
  // getWanName copies the row's name field and returns 0; it returns -1 when either pointer is
  // null.
  EXPECT_EQ(getWanName(row.data(), name), 0);
  EXPECT_STREQ(name, "1_INTERNET_R_VID_100");
  EXPECT_EQ(getWanName(nullptr, name), -1);
  EXPECT_EQ(getWanName(row.data(), nullptr), -1);

  q.row.lanDhcp = 9;  // no encoding: the rest applies, the call says so
  q.changeMask = WAN2_LAN_DHCP | WAN2_IP_VERSION;
  q.row.ipVersion = 3;
  EXPECT_EQ(set_wan2_config(&q), 1);
  ASSERT_TRUE(mib_chain_get(MIB_WAN_CONNECTION_TBL, 0, row.data()));
  EXPECT_EQ(row[WAN_ROW_IP_VERSION], 3);
  // LAN DHCP still holds the 0 stored by the first request.
  EXPECT_EQ(row[WAN_ROW_LAN_DHCP], 0);
}

TEST(RadioWanCalls, RequestsForNoRowChangeNothing) {
  // Index 0, one past the last row and 255 are refused with -1 for WAN, and indexes 0 and 9 are
  // refused for SSID. With the null requests as well, neither apply count moves, and the guard
  // interval item keeps 1 even though every SSID request carried sgi 0.
  const unsigned total = mib_chain_total(MIB_WAN_CONNECTION_TBL);
  // total + 1 is cast to uint8_t because the request index is one byte.
  for (uint8_t index : {uint8_t{0}, static_cast<uint8_t>(total + 1), uint8_t{255}}) {
    Wan2ConfigRequest q{};
    q.index = index;
    q.changeMask = WAN2_IP_VERSION;
    EXPECT_EQ(set_wan2_config(&q), -1) << int(index);
    SsidConfigRequest s{};
    s.index = index == 0 ? 0 : 9;
    s.changeMask = SSID_SGI;
    s.row.sgi = 0;
    EXPECT_EQ(set_ssid_config(&s), -1) << int(index);
  }
  EXPECT_EQ(set_wan2_config(nullptr), -1);
  EXPECT_EQ(set_ssid_config(nullptr), -1);
  EXPECT_EQ(item(mib::kHostWan2ApplyCount), 0u);
  EXPECT_EQ(item(mib::kHostSsidApplyCount), 0u);
  uint8_t sgi = 0;
  ASSERT_TRUE(mib_get(MIB_WLAN_GUARD_INTERVAL, &sgi));
  EXPECT_EQ(sgi, 1) << "a refused request does not reach the guard interval either";
}

TEST(RadioWanCalls, WlanEntriesReadBackWhatSetSsidConfigWrote) {
  Wan record = wlanRecord();
  // Entry 4 read by wlan_getEntry is the record that SSID request index 5 writes: requests count
  // from 1, entries from 0.
  ASSERT_EQ(wlan_getEntry(record.data(), 4), 1);
  EXPECT_EQ(text(record, WLAN_ROW_SSID, 33), "GW-DEV-5G");
  EXPECT_EQ(record[WLAN_ROW_BAND], 76);

  SsidConfigRequest q{};
  q.index = 5;
  q.changeMask = SSID_NAME | SSID_KEY1 | SSID_MAX_STA | SSID_SGI | SSID_WLAN_STANDARD;
  put(q.row.ssidName1, "office");
  put(q.row.encryptKey1, "new-key");
  // 300 needs the record's 16-bit station limit field, which is read back below with memcpy.
  q.row.ssidMaxsta = 300;
  q.row.sgi = 0;
  // On this record, which uses the second band table, standard 9 is stored as band 12.
  q.row.wlanStandard = 9;
  EXPECT_EQ(set_ssid_config(&q), 0);
  ASSERT_EQ(wlan_getEntry(record.data(), 4), 1);
  EXPECT_EQ(text(record, WLAN_ROW_SSID, 33), "office");
  EXPECT_EQ(text(record, WLAN_ROW_KEY, 65), "new-key");
  EXPECT_EQ(record[WLAN_ROW_BAND], 12);
  uint16_t limit = 0;
  std::memcpy(&limit, &record[WLAN_ROW_MAX_STA], 2);
  EXPECT_EQ(limit, 300);
  uint8_t sgi = 9;
  // sgi is not kept in the record; it goes to the separate guard interval item.
  ASSERT_TRUE(mib_get(MIB_WLAN_GUARD_INTERVAL, &sgi));
  EXPECT_EQ(sgi, 0);
  EXPECT_EQ(item(mib::kHostSsidApplyCount), 1u);
  EXPECT_EQ(item(mib::kHostSsidLastMask), q.changeMask);

  // No record there: zeroed, and 0.
  std::fill(record.begin(), record.end(), 0xAA);
  // A missing entry returns 0 and zeroes the whole buffer, overwriting the 0xAA fill. Index -1 and
  // a null buffer also return 0.
  EXPECT_EQ(wlan_getEntry(record.data(), 8), 0);
  EXPECT_EQ(record, wlanRecord());
  EXPECT_EQ(wlan_getEntry(record.data(), -1), 0);
  EXPECT_EQ(wlan_getEntry(nullptr, 0), 0);
}

// Four threads each change a different field of row 0, forty times each. A write that replaced the
// row with an older copy would lose another thread's value. The row must end with each field's
// last value, and the apply count must reach 4 × 40 = 160.
TEST(RadioWanCalls, WorkersChangingOneRowSideBySideLoseNothing) {
  // Each thread owns one field; every one of its writes must survive the others'.
  constexpr int kRounds = 40;
  auto worker = [](uint32_t bit, int round) {
    Wan2ConfigRequest q{};
    q.index = 1;
    q.changeMask = bit;
    q.row.ipVersion = static_cast<uint8_t>(round);
    // Every request carries all four values but only its own change bit, so the other three values
    // must be ignored.
    q.row.autoGetDnsAddr = static_cast<uint8_t>(round + 100);
    q.row.ipv6Gateway[15] = static_cast<uint8_t>(round);
    q.row.ipv6PriDns[15] = static_cast<uint8_t>(round + 1);
    EXPECT_EQ(set_wan2_config(&q), 0);
  };
  std::vector<std::thread> threads;
  for (uint32_t bit : {WAN2_IP_VERSION, WAN2_AUTO_DNS, WAN2_IPV6_GATEWAY, WAN2_IPV6_PRI_DNS})
    threads.emplace_back([&, bit] {
      for (int r = 1; r <= kRounds; ++r) worker(bit, r);
    });
  for (auto &t : threads) t.join();
  Wan row = wanRow();
  ASSERT_TRUE(mib_chain_get(MIB_WAN_CONNECTION_TBL, 0, row.data()));
  // Each field ends at its thread's last round: 40, 140, 40 and 41.
  EXPECT_EQ(row[WAN_ROW_IP_VERSION], kRounds);
  EXPECT_EQ(row[WAN_ROW_DNS_MODE], kRounds + 100);
  EXPECT_EQ(row[WAN_ROW_IPV6_GATEWAY + 15], kRounds);
  EXPECT_EQ(row[WAN_ROW_IPV6_DNS1 + 15], kRounds + 1);
  EXPECT_EQ(item(mib::kHostWan2ApplyCount), 4u * kRounds);
}

}  // namespace
