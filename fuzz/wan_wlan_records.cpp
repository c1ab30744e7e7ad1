// The WAN and SSID setters' record edits on any row and any request: they
// never write outside the fields a request names, always leave the SSID and
// the key terminated, and the display name and the mask translations stay
// within their buffers and agree with each other.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mib.h"
#include "radio_wan_records.h"

namespace {

// Fills `out` from the input, over and over, from `at` on.
void fill(const uint8_t *data, size_t size, size_t &at, void *out, size_t n) {
  auto *p = static_cast<uint8_t *>(out);
  for (size_t i = 0; i < n; ++i) p[i] = size == 0 ? 0 : data[at++ % size];
}

struct Span {
  size_t at, size;
};

// Bytes no request may touch: everything outside the named fields.
bool onlyTouched(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after,
                 const std::vector<Span> &fields) {
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    bool inside = false;
    for (const Span &f : fields) inside |= i >= f.at && i < f.at + f.size;
    if (!inside) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  size_t at = 0;
  Wan2ConfigRequest wan;
  fill(data, size, at, &wan, sizeof wan);
  std::vector<uint8_t> row(MIB_WAN_ROW_SIZE);
  fill(data, size, at, row.data(), row.size());
  const std::vector<uint8_t> wanBefore = row;
  (void)mib::applyWan2Request(wan, row.data());
  const std::vector<Span> wanFields = {
      {WAN_ROW_PPPOE_SERVICE, 50},  {WAN_ROW_DNS_MODE, 1},       {WAN_ROW_LAN_DHCP, 1},
      {WAN_ROW_IP_VERSION, 1},      {WAN_ROW_IPV6_ADDR, 16},     {WAN_ROW_IPV6_GATEWAY, 16},
      {WAN_ROW_IPV6_PREFIX_LEN, 1}, {WAN_ROW_IPV6_ADDR_MODE, 2}, {WAN_ROW_IPV6_DNS1, 32}};
  if (!onlyTouched(wanBefore, row, wanFields)) std::abort();

  char name[MIB_WAN_NAME_SIZE];
  std::memset(name, 0x55, sizeof name);
  mib::wanDisplayName(row.data(), name);
  if (strnlen(name, sizeof name) == sizeof name) std::abort();

  const int prefix = mib::ipv6MaskPrefix(wan.row.ipv6Mask);
  if (prefix >= 0) {
    uint8_t mask[16];
    mib::ipv6PrefixMask(static_cast<unsigned>(prefix), mask);
    if (std::memcmp(mask, wan.row.ipv6Mask, 16) != 0) std::abort();
  }

  SsidConfigRequest ssid;
  fill(data, size, at, &ssid, sizeof ssid);
  std::vector<uint8_t> record(MIB_WLAN_ROW_SIZE);
  fill(data, size, at, record.data(), record.size());
  const std::vector<uint8_t> wlanBefore = record;
  (void)mib::applySsidRequest(ssid, record.data());
  const std::vector<Span> wlanFields = {
      {WLAN_ROW_ENCRYPTION, 1}, {WLAN_ROW_KEY, 65}, {WLAN_ROW_DISABLED, 1}, {WLAN_ROW_SSID, 33},
      {WLAN_ROW_HIDDEN, 1},     {WLAN_ROW_BAND, 1}, {WLAN_ROW_MAX_STA, 2}};
  if (!onlyTouched(wlanBefore, record, wlanFields)) std::abort();
  if ((ssid.changeMask & SSID_NAME) && record[WLAN_ROW_SSID + 32] != 0) std::abort();
  if ((ssid.changeMask & (SSID_KEY1 | SSID_KEY2 | SSID_KEY3)) && record[WLAN_ROW_KEY + 64] != 0)
    std::abort();
  return 0;
}
