#include "radio_wan_records.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace mib {
namespace {

static_assert(sizeof(Wan2ConfigRow) == 192 && sizeof(Wan2ConfigRequest) == 200);
static_assert(sizeof(SsidConfigRow) == 112 && sizeof(SsidConfigRequest) == 120);
static_assert(offsetof(Wan2ConfigRequest, changeMask) == 4 &&
              offsetof(Wan2ConfigRequest, row) == 8);
static_assert(offsetof(SsidConfigRequest, changeMask) == 4 &&
              offsetof(SsidConfigRequest, row) == 8);

constexpr size_t kHalf = 25;      // each half of the PPPoE service name
constexpr size_t kSsidHead = 25;  // SSID characters the first part holds
constexpr size_t kSsidTail = 7;   // and the second
constexpr size_t kKeyChars = 64;
constexpr size_t kSecondRadio = 5;  // first SSID of the second radio

// What the OLT reads for a record's byte (the GET side of each field).
unsigned encryptionMode(unsigned b) {
  if (b <= 1) return b;
  if (b <= 3) return 2;
  if (b <= 5) return 3;
  if (b == 6) return 4;
  return b;
}

struct BandCode {
  uint8_t band, standard;
};
constexpr BandCode kFirstRadio[] = {{1, 1}, {2, 2}, {3, 4}, {8, 3}, {10, 5}, {11, 6}};
constexpr BandCode kSecondRadioBands[] = {{4, 7}, {8, 8}, {12, 9}, {64, 10}, {72, 11}, {76, 12}};

template <size_t N>
unsigned standardOf(const BandCode (&table)[N], unsigned band) {
  for (const BandCode &c : table)
    if (c.band == band) return c.standard;
  return 0;
}

unsigned offMeansOne(unsigned b) { return b == 0 ? 1 : 0; }
unsigned nonZero(unsigned b) { return b != 0 ? 1 : 0; }

// Stores the OLT's value `wanted` in a record byte that the OLT reads through
// `reads`.  A byte that already reads as wanted is left alone (it keeps the
// record's own encoding); else the wanted value itself when it reads back as
// such, else the first byte that does.  False, with the byte unchanged, when
// no byte reads as wanted.
template <typename Reads>
bool encodeByte(uint8_t &field, unsigned wanted, Reads reads) {
  if (reads(field) == wanted) return true;
  if (reads(wanted) == wanted) {
    field = static_cast<uint8_t>(wanted);
    return true;
  }
  for (unsigned b = 0; b < 256; ++b)
    if (reads(b) == wanted) {
      field = static_cast<uint8_t>(b);
      return true;
    }
  return false;
}

// Copies up to `size` characters of `text` into a zeroed part of `size` bytes.
size_t putText(uint8_t *part, size_t size, const char *text) {
  const size_t n = strnlen(text, size);
  std::memset(part, 0, size);
  std::memcpy(part, text, n);
  return n;
}

}  // namespace

void ipv6PrefixMask(unsigned prefixLength, uint8_t mask[16]) {
  std::memset(mask, 0, 16);
  const unsigned p = prefixLength >= 128 ? 128 : prefixLength;
  std::memset(mask, 0xFF, p / 8);
  if (p % 8 != 0) mask[p / 8] = static_cast<uint8_t>(0xFF00u >> (p % 8));
}

int ipv6MaskPrefix(const uint8_t mask[16]) {
  int length = 0;
  while (length < 128 && (mask[length / 8] & (0x80u >> (length % 8))) != 0) ++length;
  for (int bit = length; bit < 128; ++bit)
    if ((mask[bit / 8] & (0x80u >> (bit % 8))) != 0) return -1;
  return length;
}

bool applyWan2Request(const Wan2ConfigRequest &request, uint8_t *row) {
  const uint32_t mask = request.changeMask;
  const Wan2ConfigRow &r = request.row;
  bool all = true;
  if (mask & WAN2_IP_VERSION) row[WAN_ROW_IP_VERSION] = r.ipVersion;
  if (mask & WAN2_IPV6_ADDRESS) std::memcpy(row + WAN_ROW_IPV6_ADDR, r.ipv6Address, 16);
  if (mask & WAN2_IPV6_MASK) {
    uint8_t current[16];
    ipv6PrefixMask(row[WAN_ROW_IPV6_PREFIX_LEN], current);
    if (std::memcmp(current, r.ipv6Mask, 16) != 0) {
      const int length = ipv6MaskPrefix(r.ipv6Mask);
      if (length < 0)
        all = false;
      else
        row[WAN_ROW_IPV6_PREFIX_LEN] = static_cast<uint8_t>(length);
    }
  }
  if (mask & WAN2_IPV6_GATEWAY) std::memcpy(row + WAN_ROW_IPV6_GATEWAY, r.ipv6Gateway, 16);
  if (mask & WAN2_IPV6_PRI_DNS) std::memcpy(row + WAN_ROW_IPV6_DNS1, r.ipv6PriDns, 16);
  if (mask & WAN2_IPV6_SEC_DNS) std::memcpy(row + WAN_ROW_IPV6_DNS2, r.ipv6SecDns, 16);
  if (mask & WAN2_DHCPV6_PD) {
    // One bit of the flags byte; the others are not the OLT's.
    uint8_t &flags = row[WAN_ROW_DHCPV6_FLAGS];
    if (r.dhcpv6PrefixDelegation == 1)
      flags = static_cast<uint8_t>(flags | 0x02);
    else if (r.dhcpv6PrefixDelegation == 0)
      flags = static_cast<uint8_t>(flags & ~0x02);
    else
      all = false;
  }
  if (mask & WAN2_LAN_DHCP) all &= encodeByte(row[WAN_ROW_LAN_DHCP], r.lanDhcp, offMeansOne);
  if (mask & WAN2_AUTO_DNS) row[WAN_ROW_DNS_MODE] = r.autoGetDnsAddr;
  if (mask & WAN2_PPPOE_SERVICE) {
    // One bit stands for both halves, which the OLT sends in separate
    // requests: a half the image carries replaces that half; an image with
    // neither clears the second half (the name then fits the first).
    uint8_t *first = row + WAN_ROW_PPPOE_SERVICE, *second = first + kHalf;
    const bool hasFirst = strnlen(r.pppoeServiceName1, kHalf) > 0;
    const bool hasSecond = strnlen(r.pppoeServiceName2, kHalf) > 0;
    if (hasFirst) putText(first, kHalf, r.pppoeServiceName1);
    if (hasSecond || !hasFirst) putText(second, kHalf, r.pppoeServiceName2);
  }
  if (mask & WAN2_AUTO_IPV6)
    all &= encodeByte(row[WAN_ROW_IPV6_ADDR_MODE], r.autoGetIpv6Addr, nonZero);
  return all;
}

bool applySsidRequest(const SsidConfigRequest &request, uint8_t *record) {
  const uint32_t mask = request.changeMask;
  const SsidConfigRow &r = request.row;
  const bool secondRadio = request.index >= kSecondRadio;
  bool all = true;
  if (mask & SSID_NAME) {
    // The SSID is one text of up to 32 characters, read back as characters
    // 1-25 and 26-32; one bit stands for both parts, which the OLT sends in
    // separate requests.  A first part replaces characters 1-25 and, when it
    // is shorter than 25, ends the SSID there; a second part replaces
    // characters 26-32; an image with neither ends the SSID after 25.
    uint8_t *ssid = record + WLAN_ROW_SSID;
    const bool hasHead = strnlen(r.ssidName1, kSsidHead) > 0;
    const bool hasTail = strnlen(r.ssidName2, kSsidTail) > 0;
    if (hasHead && putText(ssid, kSsidHead, r.ssidName1) < kSsidHead)
      std::memset(ssid + kSsidHead, 0, kSsidTail);
    if (hasTail || !hasHead) putText(ssid + kSsidHead, kSsidTail, r.ssidName2);
    ssid[kSsidHead + kSsidTail] = 0;
  }
  if (mask & SSID_ADMIN) all &= encodeByte(record[WLAN_ROW_DISABLED], r.ssidAdmin, offMeansOne);
  if (mask & SSID_BROADCAST)
    all &= encodeByte(record[WLAN_ROW_HIDDEN], r.ssidBroadAdmin, offMeansOne);
  if (mask & SSID_ENCRYPT_MODE)
    all &= encodeByte(record[WLAN_ROW_ENCRYPTION], r.encryptMode, encryptionMode);
  // The key's three parts have a bit each.  A part shorter than its room ends
  // the key there, so that no character of an older key survives behind it.
  uint8_t *key = record + WLAN_ROW_KEY;
  const struct {
    uint32_t bit;
    size_t at, size;
    const char *text;
  } parts[] = {{SSID_KEY1, 0, 25, r.encryptKey1},
               {SSID_KEY2, 25, 25, r.encryptKey2},
               {SSID_KEY3, 50, 14, r.encryptKey3}};
  for (const auto &part : parts) {
    if (!(mask & part.bit)) continue;
    if (putText(key + part.at, part.size, part.text) < part.size)
      std::memset(key + part.at + part.size, 0, kKeyChars - part.at - part.size);
  }
  if (mask & (SSID_KEY1 | SSID_KEY2 | SSID_KEY3)) key[kKeyChars] = 0;
  if (mask & SSID_MAX_STA) std::memcpy(record + WLAN_ROW_MAX_STA, &r.ssidMaxsta, 2);
  if (mask & SSID_WLAN_STANDARD) {
    all &= secondRadio ? encodeByte(record[WLAN_ROW_BAND], r.wlanStandard,
                                    [](unsigned b) { return standardOf(kSecondRadioBands, b); })
                       : encodeByte(record[WLAN_ROW_BAND], r.wlanStandard,
                                    [](unsigned b) { return standardOf(kFirstRadio, b); });
  }
  return all;
}

void wanDisplayName(const uint8_t *row, char *name) {
  const auto *stored = reinterpret_cast<const char *>(row + WAN_ROW_NAME);
  const size_t n = strnlen(stored, MIB_WAN_NAME_SIZE - 1);
  if (n > 0) {
    std::memcpy(name, stored, n);
    name[n] = 0;
    return;
  }
  uint32_t ifindex = 0;
  std::memcpy(&ifindex, row, sizeof ifindex);
  std::snprintf(name, MIB_WAN_NAME_SIZE, "WAN%u", ifindex);
}

}  // namespace mib
