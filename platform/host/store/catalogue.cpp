/*
 * Holds the fixed tables of store items and of chains, with each chain's row fields and the seed
 * rows of a fresh store, plus lookups over them. Every lookup is a linear scan and returns the
 * first match or nullptr. Returned pointers and spans point into static constexpr arrays and stay
 * valid for the whole program. Compile-time checks fail the build if any field overruns its row,
 * or if a row size disagrees with mib.h.
 */
#include "catalogue.h"

#include <strings.h>

#include <array>
#include <charconv>

#include "mib.h"

namespace mib {
namespace {

using K = Kind;

// Defaults make a fresh store work out of the box on a development host: the
// management server and the speed-test server are the local simulator, the
// periods are short, and the identity is that of a development unit.
constexpr Item kItems[] = {
    {277, "MIB_PON_LOID", K::Text, 64, "DEVLOID0001"},
    {599, "MIB_WLAN_GUARD_INTERVAL", K::U8, 1, "1"},
    {677, "MIB_WLAN_OFF", K::U8, 1, "0"},
    {704, "MIB_DEVICE_MAC_ADDR", K::Mac, 6, "02:10:18:00:00:01"},
    {724, "MIB_DEVICE_SERIAL_NUMBER", K::Text, 32, "DEVSN0000000001"},
    {801, "MIB_PON_MODE", K::I32, 4, "1"},
    {926, "MIB_DEVICE_MODEL_NAME", K::Text, 256, "GW-DEV-1"},
    {1105, "MIB_MW_INTF_DEBUG", K::U8, 1, "0"},
    {1401, "MIB_QORBE_A_LOCATION_OK", K::I32, 4, "0"},
    {1402, "MIB_QORBE_A_LONGITUDE", K::Text, 256, ""},
    {1403, "MIB_QORBE_A_LATITUDE", K::Text, 256, ""},
    {1404, "MIB_QORBE_A_ELEVATION", K::I16, 2, "0"},
    {1405, "MIB_QORBE_A_HORIZONTAL_ERROR", K::U16, 2, "0"},
    {1407, "MIB_QORBE_A_AREA_CODE", K::Text, 256, ""},
    {1408, "MIB_QORBE_A_LOCK_TIME", K::I32, 4, "0"},
    {1409, "MIB_QORBE_A_GIS_DIGEST", K::Text, 256, ""},
    {1410, "MIB_QORBE_B_LOCATION_OK", K::I32, 4, "0"},
    {1411, "MIB_QORBE_B_LONGITUDE", K::Text, 256, ""},
    {1412, "MIB_QORBE_B_LATITUDE", K::Text, 256, ""},
    {1413, "MIB_QORBE_B_ELEVATION", K::I16, 2, "0"},
    {1414, "MIB_QORBE_B_HORIZONTAL_ERROR", K::U16, 2, "0"},
    {1416, "MIB_QORBE_B_AREA_CODE", K::Text, 256, ""},
    {1417, "MIB_QORBE_B_LOCK_TIME", K::I32, 4, "0"},
    {1418, "MIB_QORBE_B_GIS_DIGEST", K::Text, 256, ""},
    // The main loop reads the registration id into 64 bytes: the item is no larger.
    {1419, "MIB_QORBE_REG_ID", K::Text, 64, ""},
    {1420, "MIB_QORBE_SUCCESS_TASK", K::I32, 4, "0"},
    {1421, "MIB_QORBE_FAIL_TASK", K::I32, 4, "0"},
    {1422, "MIB_QORBE_FAIL_INFORM", K::I32, 4, "0"},
    {1423, "MIB_QORBE_SUCCESS_INFORM", K::I32, 4, "0"},
    {1424, "MIB_QORBE_FAIL_RESULT", K::I32, 4, "0"},
    {1425, "MIB_QORBE_SUCCESS_RESULT", K::I32, 4, "0"},
    {1426, "MIB_QORBE_LAST_INFORM_TIME", K::I32, 4, "0"},
    {1427, "MIB_QORBE_SERVER_URL", K::Text, 256, "http://127.0.0.1:18080/inform"},
    {1428, "MIB_QORBE_SERVER_BACKUP_URL", K::Text, 256, "http://127.0.0.1:18081/inform"},
    {1429, "MIB_QORBE_INFORM_INTERVAL", K::I32, 4, "60"},
    {1430, "MIB_QORBE_UUID", K::Text, 64, ""},
    {1431, "MIB_QORBE_A_VERTICAL_ERROR", K::U16, 2, "0"},
    {1432, "MIB_QORBE_B_VERTICAL_ERROR", K::U16, 2, "0"},
    {1433, "MIB_QORBE_LAST_TASK_TIME", K::I32, 4, "0"},
    {1434, "MIB_QORBE_DIAG_CYCLE", K::I32, 4, "300"},
    {1435, "MIB_QORBE_SPEED_URL", K::Text, 256, ""},
    {1436, "MIB_QORBE_SPEED_BACKUP_URL", K::Text, 256, ""},
    {1437, "MIB_QORBE_TRACEROUTE_HOST", K::Text, 256, "127.0.0.1"},
    {1438, "MIB_QORBE_APP_CLIENT_TIMEOUT", K::U32, 4, "600"},
    {kHostFirmwareVersion, "HOST_FIRMWARE_VERSION", K::Text, 32, "GW1.0.0-dev"},
    {kHostWlanApplied, "HOST_WLAN_APPLIED", K::U8, 1, "1"},
    {kHostWlanApplyCount, "HOST_WLAN_APPLY_COUNT", K::U32, 4, "0"},
    {kHostWan2ApplyCount, "HOST_WAN2_APPLY_COUNT", K::U32, 4, "0"},
    {kHostWan2LastMask, "HOST_WAN2_LAST_MASK", K::U32, 4, "0"},
    {kHostSsidApplyCount, "HOST_SSID_APPLY_COUNT", K::U32, 4, "0"},
    {kHostSsidLastMask, "HOST_SSID_LAST_MASK", K::U32, 4, "0"},
};

// WAN connection rows.  Offsets 0-1064 are those the gateway's programs read;
// the name and the IPv4 DNS servers are the host platform's own fields.  The
// PPPoE service name is kept in two 25-byte halves that the OLT sets apart:
// "pppoe_service" is the whole text, "pppoe_service2" its second half.
constexpr Field kWanFields[] = {
    {"ifindex", 0, 4, K::U32, false},
    {"cmode", 20, 1, K::U8, false},
    {"name", WAN_ROW_NAME, MIB_WAN_NAME_SIZE, K::Text, false},
    {"pppoe_service", WAN_ROW_PPPOE_SERVICE, 50, K::Text, false},
    {"pppoe_service2", WAN_ROW_PPPOE_SERVICE + 25, 25, K::Text, false},
    {"addr_mode", 185, 1, K::U8, false},
    {"ip", 187, 4, K::Ipv4, false},
    {"mtu", 196, 4, K::I32, false},
    {"mask", 201, 4, K::Ipv4, false},
    {"dns_mode", WAN_ROW_DNS_MODE, 1, K::U8, false},
    {"dns1", kWanRowDns1, 4, K::Ipv4, false},
    {"dns2", kWanRowDns2, 4, K::Ipv4, false},
    {"lan_dhcp", WAN_ROW_LAN_DHCP, 1, K::U8, false},
    {"ip_version", WAN_ROW_IP_VERSION, 1, K::U8, false},
    {"ipv6_addr", WAN_ROW_IPV6_ADDR, 16, K::Ipv6, false},
    {"ipv6_gateway", WAN_ROW_IPV6_GATEWAY, 16, K::Ipv6, false},
    {"ipv6_prefix_len", WAN_ROW_IPV6_PREFIX_LEN, 1, K::U8, false},
    {"ipv6_addr_mode", WAN_ROW_IPV6_ADDR_MODE, 1, K::U8, false},
    {"dhcpv6_flags", WAN_ROW_DHCPV6_FLAGS, 1, K::U8, false},
    {"ipv6_dns1", WAN_ROW_IPV6_DNS1, 16, K::Ipv6, false},
    {"ipv6_dns2", WAN_ROW_IPV6_DNS2, 16, K::Ipv6, false},
};

// The one WAN row of a fresh store, as field-name and value-text pairs in mibctl's notation.
constexpr SeedField kWanRow0[] = {
    {"ifindex", "1"},   {"cmode", "1"},        {"name", "1_INTERNET_R_VID_100"},
    {"addr_mode", "0"}, {"ip", "127.0.0.1"},   {"mask", "255.0.0.0"},
    {"mtu", "1500"},    {"dns1", "127.0.0.1"}, {"ip_version", "1"},
};
// One entry here means one seeded row.
constexpr std::span<const SeedField> kWanSeed[] = {kWanRow0};

// WLAN (SSID) records: ids 1-4 are the first radio, 5-8 the second.  The
// station limit is the host platform's own field.
constexpr Field kWlanFields[] = {
    {"encryption", WLAN_ROW_ENCRYPTION, 1, K::U8, false},
    {"key", WLAN_ROW_KEY, 65, K::Text, true},
    {"disabled", WLAN_ROW_DISABLED, 1, K::U8, false},
    {"ssid", WLAN_ROW_SSID, 33, K::Text, false},
    {"hidden", WLAN_ROW_HIDDEN, 1, K::U8, false},
    {"band", WLAN_ROW_BAND, 1, K::U8, false},
    {"max_sta", WLAN_ROW_MAX_STA, 2, K::U16, false},
};

// Only the first record of each radio (ids 1 and 5) is enabled with encryption and a key; the
// others are seeded as disabled.
constexpr SeedField kWlan1[] = {
    {"ssid", "GW-DEV-2G"}, {"encryption", "4"}, {"key", "devkey-2g-0001"}, {"band", "11"}};
constexpr SeedField kWlan2[] = {{"ssid", "GW-DEV-2G-1"}, {"disabled", "1"}, {"band", "11"}};
constexpr SeedField kWlan3[] = {{"ssid", "GW-DEV-2G-2"}, {"disabled", "1"}, {"band", "11"}};
constexpr SeedField kWlan4[] = {{"ssid", "GW-DEV-2G-3"}, {"disabled", "1"}, {"band", "11"}};
constexpr SeedField kWlan5[] = {
    {"ssid", "GW-DEV-5G"}, {"encryption", "4"}, {"key", "devkey-5g-0001"}, {"band", "76"}};
constexpr SeedField kWlan6[] = {{"ssid", "GW-DEV-5G-1"}, {"disabled", "1"}, {"band", "76"}};
constexpr SeedField kWlan7[] = {{"ssid", "GW-DEV-5G-2"}, {"disabled", "1"}, {"band", "76"}};
constexpr SeedField kWlan8[] = {{"ssid", "GW-DEV-5G-3"}, {"disabled", "1"}, {"band", "76"}};
// Order matters: index 0-3 are the first radio's records and 4-7 the second's.
constexpr std::span<const SeedField> kWlanSeed[] = {kWlan1, kWlan2, kWlan3, kWlan4,
                                                    kWlan5, kWlan6, kWlan7, kWlan8};

// The WAN row size is given as a literal here; the static_assert below ties it to
// MIB_WAN_ROW_SIZE.
constexpr Chain kChains[] = {
    {354, "MIB_WAN_CONNECTION_TBL", 2608, kWanFields, kWanSeed},
    {kWlanChain, "MIB_WLAN_SSID_TBL", kWlanRowSize, kWlanFields, kWlanSeed},
};

// Each field must satisfy offset + size <= rowSize. For example, pppoe_service2 starts 25 bytes
// into the 50-byte pppoe_service and ends exactly where it does.
constexpr bool fieldsFit(const Chain &chain) {
  for (const Field &f : chain.fields) {
    if (f.offset + f.size > chain.rowSize) return false;
  }
  return true;
}
// Only two chains are checked by index, so a third chain needs its own check added here.
static_assert(fieldsFit(kChains[0]) && fieldsFit(kChains[1]));
static_assert(kChains[0].rowSize == MIB_WAN_ROW_SIZE && kWlanRowSize == MIB_WLAN_ROW_SIZE);

// Lengths are compared first, so a name never matches a mere prefix; the comparison ignores ASCII
// case.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The whole text must be a decimal integer: "1430" parses, but "1430x", " 1430" and the empty text
// do not; from_chars accepts a leading minus but not a plus.
bool parseId(std::string_view text, int &id) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  return ec == std::errc() && end == text.data() + text.size();
}

// Works for both items and chains, since both have id and name.
template <typename T>
const T *byName(std::span<const T> all, std::string_view key) {
  int id = 0;
  if (parseId(key, id)) {
    for (const T &x : all)
      if (x.id == id) return &x;
    // Text that parses as a number is looked up by id only and never falls back to a name.
    return nullptr;
  }
  for (const T &x : all) {
    std::string_view name = x.name;
    if (sameName(name, key)) return &x;
    // Lets "QORBE_UUID" or "qorbe_uuid" find MIB_QORBE_UUID.
    if (name.starts_with("MIB_") && sameName(name.substr(4), key)) return &x;
  }
  return nullptr;
}

}  // namespace

std::span<const Item> items() { return kItems; }
// Both spans view the static tables directly.
std::span<const Chain> chains() { return kChains; }

// Only an exact id matches.
const Item *findItem(int id) {
  for (const Item &item : kItems)
    if (item.id == id) return &item;
  return nullptr;
}

// Accepts a number, a full name or a name without MIB_, in any case.
const Item *findItem(std::string_view key) { return byName(items(), key); }

const Chain *findChain(int id) {
  for (const Chain &chain : kChains)
    if (chain.id == id) return &chain;
  return nullptr;
}

// A chain can be named by number, as "354", or by name, as "WAN_CONNECTION_TBL".
const Chain *findChain(std::string_view key) { return byName(chains(), key); }

// Matches field names ignoring case, but takes no numbers and strips no prefix.
const Field *findField(const Chain &chain, std::string_view name) {
  for (const Field &f : chain.fields)
    if (sameName(f.name, name)) return &f;
  return nullptr;
}

// Relies on the declaration order of Kind: the six number kinds come first, so reordering Kind
// changes this result.
bool isNumber(Kind kind) { return kind <= Kind::U32; }

// Every Kind is named; "?" is returned only for a value outside the enum.
const char *kindName(Kind kind) {
  switch (kind) {
    case Kind::I8:
      return "int8";
    case Kind::U8:
      return "uint8";
    case Kind::I16:
      return "int16";
    case Kind::U16:
      return "uint16";
    case Kind::I32:
      return "int32";
    case Kind::U32:
      return "uint32";
    case Kind::Text:
      return "text";
    case Kind::Mac:
      return "mac";
    case Kind::Bytes:
      return "hex";
    case Kind::Ipv4:
      return "ipv4";
    case Kind::Ipv6:
      return "ipv6";
  }
  return "?";
}

}  // namespace mib
