// Wi-Fi SSID configuration data managed entity (class 0xFFE9): each SSID of
// the gateway's two radios -- name, enable, broadcast, station limit, WLAN
// standard, encryption mode and key, short guard interval.  Instance n is
// WLAN record n of the platform (ids 1-4 the first radio, 5 on the second).
//
// A GET reads the record through wlan_getEntry.  A SET hands the requested
// fields to set_ssid_config as they came from the OLT; a new station limit
// also goes to the radio driver at once, through iwpriv and ifconfig run by
// the shell with nothing but numbers in the command.  An SSID of up to 32
// characters spans two attributes (25 + 7), a key of up to 64 three
// (25 + 25 + 14).  The key is a secret: the dump shows a mask instead.
//
// Everything runs on the daemon's thread; a SET of the station limit holds
// it for the driver's one-second settling pause.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mib.h"
#include "omci_me.h"

extern "C" GW_EXPORT MIB_TABLE_INDEX MIB_TABLE_WIFISSIDCONFDATA_INDEX;

namespace {

// The row is the request's row image, which the platform header declares.
using Row = SsidConfigRow;

constexpr MibAttrInfo attr(const char *name, const char *description, uint32_t type,
                           uint32_t length, uint32_t display, uint32_t optionB) {
  return MibAttrInfo{name,    description,         type,    length, 0, ME_ATTR_OPTION_A,
                     display, MIB_ATTR_READ_WRITE, optionB, 1};
}

constexpr uint32_t T = MIB_ATTR_TYPE_STR, U8 = MIB_ATTR_TYPE_UINT8, U16 = MIB_ATTR_TYPE_UINT16;
constexpr uint32_t STR = MIB_ATTR_DSP_STR, HEX = MIB_ATTR_DSP_HEX;

constexpr uint32_t kAttrCount = 12;
constexpr MibAttrInfo kAttrs[kAttrCount] = {
    me::entityIdAttr(),
    attr("SsidName1", "Ssid Name 1", T, 25, HEX, 0),
    attr("SsidName2", "Ssid Name 2", T, 7, STR, 1),
    attr("SsidAdmin", "Ssid Admin", U8, 1, HEX, 1),
    attr("SsidBroadAdmin", "Ssid broadcast Admin", U8, 1, HEX, 1),
    attr("SsidMaxsta", "Ssid Maxsta", U16, 2, HEX, 1),
    attr("WLANStandard", "WLAN Standard", U8, 1, HEX, 1),
    attr("Encryptmode", "Encrypt Mode", U8, 1, HEX, 1),
    attr("Encryptkey1", "Encrypt Key 1", T, 25, STR, 1),
    attr("Encryptkey2", "Encrypt Key 2", T, 25, STR, 1),
    attr("Encryptkey3", "Encrypt Key 3", T, 14, STR, 1),
    attr("SGI", "Short Guard Interval", U8, 1, HEX, 1),
};

// The row record and the descriptor agree, on every target.
static_assert(sizeof(Row) == 112 && me::ruleRowSize(kAttrs) == 112);
static_assert(offsetof(Row, entityId) == 0 && me::ruleOffset(kAttrs, 0) == 0);
static_assert(offsetof(Row, ssidName1) == 2 && me::ruleOffset(kAttrs, 1) == 2);
static_assert(offsetof(Row, ssidName2) == 28 && me::ruleOffset(kAttrs, 2) == 28);
static_assert(offsetof(Row, ssidAdmin) == 36 && me::ruleOffset(kAttrs, 3) == 36);
static_assert(offsetof(Row, ssidBroadAdmin) == 37 && me::ruleOffset(kAttrs, 4) == 37);
static_assert(offsetof(Row, ssidMaxsta) == 38 && me::ruleOffset(kAttrs, 5) == 38);
static_assert(offsetof(Row, wlanStandard) == 40 && me::ruleOffset(kAttrs, 6) == 40);
static_assert(offsetof(Row, encryptMode) == 41 && me::ruleOffset(kAttrs, 7) == 41);
static_assert(offsetof(Row, encryptKey1) == 42 && me::ruleOffset(kAttrs, 8) == 42);
static_assert(offsetof(Row, encryptKey2) == 68 && me::ruleOffset(kAttrs, 9) == 68);
static_assert(offsetof(Row, encryptKey3) == 94 && me::ruleOffset(kAttrs, 10) == 94);
static_assert(offsetof(Row, sgi) == 109 && me::ruleOffset(kAttrs, 11) == 109);
static_assert(sizeof(SsidConfigRequest) == 120 && offsetof(SsidConfigRequest, changeMask) == 4 &&
              offsetof(SsidConfigRequest, row) == 8);

constexpr size_t kSsidChars = 32, kSsidHead = 25, kSsidTail = 7;
constexpr size_t kKeyChars = 64;
constexpr const char *kKeyMask = "********";  // shown wherever a key would be
constexpr uint16_t kSecondRadio = 5;          // first SSID of the second radio

Row makeDefaultRow() {
  Row r{};
  r.entityId = 1;
  r.ssidAdmin = 1;
  r.ssidBroadAdmin = 1;
  r.encryptMode = 1;
  r.sgi = 1;
  return r;
}
Row gDefaultRow = makeDefaultRow();

bool has(MIB_ATTRS_SET &set, uint32_t attr) { return MIB_IsInAttrSet(&set, attr) != 0; }

// WLAN record n - 1, or false when the platform has no SSID n.
bool readRecord(uint16_t n, uint8_t *record) { return n != 0 && wlan_getEntry(record, n - 1) != 0; }

// Characters [from, from + count) of `text` (at most `size` long) into a
// zeroed field of `fieldSize` bytes; empty past the text's end.
void copyPart(char *field, size_t fieldSize, const uint8_t *text, size_t size, size_t from,
              size_t count) {
  std::memset(field, 0, fieldSize);
  const size_t length = strnlen(reinterpret_cast<const char *>(text), size);
  if (length <= from) return;
  std::memcpy(field, text + from, length - from < count ? length - from : count);
}

struct BandCode {
  uint8_t band, standard;
};
constexpr BandCode kFirstRadio[] = {{1, 1}, {2, 2}, {3, 4}, {8, 3}, {10, 5}, {11, 6}};
constexpr BandCode kSecondRadioBands[] = {{4, 7}, {8, 8}, {12, 9}, {64, 10}, {72, 11}, {76, 12}};

template <size_t N>
uint8_t standardOf(const BandCode (&table)[N], uint8_t band) {
  for (const BandCode &c : table)
    if (c.band == band) return c.standard;
  return 0;
}

// "WLANStandard" from the record's band byte, by the SSID's radio.
uint8_t wlanStandard(uint16_t n, uint8_t band) {
  return n < kSecondRadio ? standardOf(kFirstRadio, band) : standardOf(kSecondRadioBands, band);
}

// "Encryptmode" from the record's encryption byte.
uint8_t encryptMode(uint8_t b) {
  if (b <= 1) return b;
  if (b <= 3) return 2;
  if (b <= 5) return 3;
  if (b == 6) return 4;
  return b;
}

// The OLT's view of a WLAN record, attribute by attribute.  The station limit
// is not the record's: the stored value is reported.
void fillFromRecord(Row &row, MIB_ATTRS_SET &set, uint16_t n, const uint8_t *record) {
  const uint8_t *ssid = record + WLAN_ROW_SSID;
  const uint8_t *key = record + WLAN_ROW_KEY;
  if (has(set, 2)) copyPart(row.ssidName1, sizeof row.ssidName1, ssid, kSsidChars, 0, kSsidHead);
  if (has(set, 3))
    copyPart(row.ssidName2, sizeof row.ssidName2, ssid, kSsidChars, kSsidHead, kSsidTail);
  if (has(set, 4)) row.ssidAdmin = record[WLAN_ROW_DISABLED] == 0 ? 1 : 0;
  if (has(set, 5)) row.ssidBroadAdmin = record[WLAN_ROW_HIDDEN] == 0 ? 1 : 0;
  if (has(set, 7)) row.wlanStandard = wlanStandard(n, record[WLAN_ROW_BAND]);
  if (has(set, 8)) row.encryptMode = encryptMode(record[WLAN_ROW_ENCRYPTION]);
  if (has(set, 12)) {
    uint8_t sgi = 0;
    if (!mib_get(MIB_WLAN_GUARD_INTERVAL, &sgi)) sgi = 0;
    row.sgi = sgi;
  }
  if (has(set, 9)) copyPart(row.encryptKey1, sizeof row.encryptKey1, key, kKeyChars, 0, 25);
  if (has(set, 10)) copyPart(row.encryptKey2, sizeof row.encryptKey2, key, kKeyChars, 25, 25);
  if (has(set, 11)) copyPart(row.encryptKey3, sizeof row.encryptKey3, key, kKeyChars, 50, 14);
}

void runShell(const char *command) {
  const int status = std::system(command);
  (void)status;  // the driver's answer is not examined
}

// Pushes station limit `limit` of SSID n to the radio driver: the limit,
// the driver's settling pause, then the interface restarted.  The commands
// carry nothing but numbers.
void pushStationLimit(uint16_t n, uint16_t limit) {
  char set[64], restart[64];
  const int s = limit;
  if (n == 1) {
    std::snprintf(set, sizeof set, "iwpriv wlan0 set_mib stanum=%d", s);
    std::snprintf(restart, sizeof restart, "ifconfig wlan0 down up");
  } else if (n < kSecondRadio) {
    std::snprintf(set, sizeof set, "iwpriv wlan0-vap%d set_mib stanum=%d", n - 2, s);
    std::snprintf(restart, sizeof restart, "ifconfig wlan0-vap%d down up", n - 2);
  } else if (n == kSecondRadio) {
    std::snprintf(set, sizeof set, "iwpriv wlan1 set_mib stanum=%d", s);
    std::snprintf(restart, sizeof restart, "ifconfig wlan1 down up");
  } else {
    std::snprintf(set, sizeof set, "iwpriv wlan1-vap%d set_mib stanum=%d", n - 6, s);
    std::snprintf(restart, sizeof restart, "ifconfig wlan1-vap%d down up", n - 6);
  }
  runShell(set);
  (void)sleep(1);
  runShell(restart);
}

int handleSet(const Row &requested, MIB_ATTRS_SET &set) {
  const uint16_t n = requested.entityId;
  // An id with no WLAN record names no interface either: refused before any
  // command is built from it.
  uint8_t record[MIB_WLAN_ROW_SIZE];
  if (!readRecord(n, record)) return ME_FAIL;
  SsidConfigRequest request{};
  request.index = static_cast<uint8_t>(n & 0xFF);
  me_trace("WIFIssidconfdata --> SET");
  Row &image = request.row;
  if (has(set, 2)) {
    std::memcpy(image.ssidName1, requested.ssidName1, strnlen(requested.ssidName1, kSsidHead));
    request.changeMask |= SSID_NAME;
  }
  if (has(set, 3)) {
    std::memcpy(image.ssidName2, requested.ssidName2, strnlen(requested.ssidName2, kSsidTail));
    request.changeMask |= SSID_NAME;
  }
  if (has(set, 4)) {
    image.ssidAdmin = requested.ssidAdmin;
    request.changeMask |= SSID_ADMIN;
  }
  if (has(set, 5)) {
    image.ssidBroadAdmin = requested.ssidBroadAdmin;
    request.changeMask |= SSID_BROADCAST;
  }
  if (has(set, 8)) {
    image.encryptMode = requested.encryptMode;
    request.changeMask |= SSID_ENCRYPT_MODE;
  }
  if (has(set, 9)) {
    std::memcpy(image.encryptKey1, requested.encryptKey1, 25);
    request.changeMask |= SSID_KEY1;
  }
  if (has(set, 10)) {
    std::memcpy(image.encryptKey2, requested.encryptKey2, 25);
    request.changeMask |= SSID_KEY2;
  }
  if (has(set, 11)) {
    std::memcpy(image.encryptKey3, requested.encryptKey3, 14);
    request.changeMask |= SSID_KEY3;
  }
  if (has(set, 6)) {
    pushStationLimit(n, requested.ssidMaxsta);
    image.ssidMaxsta = requested.ssidMaxsta;
    request.changeMask |= SSID_MAX_STA;
  }
  if (has(set, 7)) {
    image.wlanStandard = requested.wlanStandard;
    request.changeMask |= SSID_WLAN_STANDARD;
  }
  if (has(set, 12)) {
    image.sgi = requested.sgi;
    request.changeMask |= SSID_SGI;
  }
  (void)set_ssid_config(&request);
  return ME_OK;
}

}  // namespace

extern "C" {

MIB_TABLE_INDEX MIB_TABLE_WIFISSIDCONFDATA_INDEX;
GW_EXPORT MibAttrInfo gMibWIFIssidconfdataAttrInfo[kAttrCount];
GW_EXPORT MibTableInfo gMibWIFIssidconfdataTableInfo;
GW_EXPORT MibTableOper gMibWIFIssidconfdataTableOper;

GW_EXPORT int WIFIssidconfdataDrvCfg(void *pOldRow, void *pNewRow, MIB_OPERA_TYPE operation,
                                     MIB_ATTRS_SET attrSet) {
  (void)pOldRow;
  me_trace("Start %s...", __func__);
  switch (operation) {
    case MIB_GET: {
      if (pNewRow == nullptr) return ME_FAIL;
      const uint16_t n = me::entityIdOf(MIB_TABLE_WIFISSIDCONFDATA_INDEX, pNewRow);
      uint8_t record[MIB_WLAN_ROW_SIZE];
      if (!readRecord(n, record)) return ME_FAIL;
      fillFromRecord(*static_cast<Row *>(pNewRow), attrSet, n, record);
      return ME_OK;
    }
    case MIB_SET: {
      if (pNewRow == nullptr) return ME_FAIL;
      Row requested;
      std::memcpy(&requested, pNewRow, sizeof requested);
      requested.entityId = me::entityIdOf(MIB_TABLE_WIFISSIDCONFDATA_INDEX, pNewRow);
      return handleSet(requested, attrSet);
    }
    case MIB_DEL:
      me_trace("WIFIssidconfdata --> DEL");
      return ME_OK;
    case MIB_ADD:
      me_trace("WIFIssidconfdata --> ADD");
      return ME_OK;
    default:
      return ME_FAIL;
  }
}

GW_EXPORT int WIFIssidconfdataDumpMib(void *pRow) {
  if (pRow == nullptr) return ME_ERR_PARAM;
  const auto *row = static_cast<const Row *>(pRow);
  printf("%s\n", "WIFIssidconfdata");
  printf("EntityID: 0x%02x\n", row->entityId);
  me::printText("SsidName1", row->ssidName1, sizeof row->ssidName1);
  me::printText("SsidName2", row->ssidName2, sizeof row->ssidName2);
  printf("SsidAdmin: 0x%02x\n", row->ssidAdmin);
  printf("SsidBroadAdmin: 0x%02x\n", row->ssidBroadAdmin);
  printf("SsidMaxsta: 0x%02x\n", row->ssidMaxsta);
  printf("WLANStandard: 0x%02x\n", row->wlanStandard);
  printf("Encryptmode: 0x%02x\n", row->encryptMode);
  // The key never leaves in a dump, whatever it holds.
  printf("Encryptkey1: %s\n", kKeyMask);
  printf("Encryptkey2: %s\n", kKeyMask);
  printf("Encryptkey3: %s\n", kKeyMask);
  printf("SGI: 0x%02x\n", row->sgi);
  return ME_OK;
}

GW_EXPORT int mibTable_init(MIB_TABLE_INDEX tableIndex) {
  MIB_TABLE_WIFISSIDCONFDATA_INDEX = tableIndex;
  std::memcpy(gMibWIFIssidconfdataAttrInfo, kAttrs, sizeof kAttrs);
  gMibWIFIssidconfdataTableInfo = MibTableInfo{"WIFIssidconfdata",
                                               "WIFISSIDCD",
                                               "WIFI Ssid Config Data",
                                               0xFFE9,
                                               ME_TABLE_OPTION_A,
                                               ME_TABLE_OPTION_B,
                                               ME_ACTIONS,
                                               kAttrCount,
                                               sizeof(Row),
                                               &gDefaultRow,
                                               gMibWIFIssidconfdataAttrInfo};
  gMibWIFIssidconfdataTableOper = MibTableOper{};
  gMibWIFIssidconfdataTableOper.drvCfg = WIFIssidconfdataDrvCfg;
  gMibWIFIssidconfdataTableOper.dumpMib = WIFIssidconfdataDumpMib;
  (void)MIB_InfoRegister(tableIndex, &gMibWIFIssidconfdataTableInfo,
                         &gMibWIFIssidconfdataTableOper);
  (void)MIB_RegisterCallback(tableIndex, MIB_CALLBACK_AFTER_DRIVER, nullptr);
  return ME_OK;
}

}  // extern "C"
