// WAN configuration data 2 managed entity (class 0xFFE7): the IPv6 side, DNS
// and PPPoE service names of the gateway's routed WAN connections.  Instance
// n is WAN connection record n of the configuration store (chain 354).
//
// A GET reads the record into the reported row.  A SET gathers the requested
// fields into a request and hands it to set_wan2_config on a detached worker,
// so the OLT is answered without waiting for the connection to be rebuilt.
// The five IPv6 attributes do not fit one OMCI message: they are gathered in
// row_newMibWcd3 across consecutive SETs and applied together with the SET
// that carries the secondary DNS server.
//
// Threads: everything here runs on the daemon's thread except the workers,
// each of which owns its copy of one request and shares nothing else.
#include <arpa/inet.h>
#include <pthread.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mib.h"
#include "omci_me.h"

extern "C" GW_EXPORT MIB_TABLE_INDEX MIB_TABLE_WANCONFIGDATA2_INDEX;

namespace {

// The row is the request's row image, which the platform header declares.
using Row = Wan2ConfigRow;

constexpr MibAttrInfo attr(const char *name, const char *description, uint32_t type,
                           uint32_t length, uint32_t display, uint32_t optionB, uint32_t optionC) {
  return MibAttrInfo{name,    description,         type,    length, 0, ME_ATTR_OPTION_A,
                     display, MIB_ATTR_READ_WRITE, optionB, optionC};
}

constexpr uint32_t T = MIB_ATTR_TYPE_STR, U8 = MIB_ATTR_TYPE_UINT8;
constexpr uint32_t STR = MIB_ATTR_DSP_STR, DEC = MIB_ATTR_DSP_DEC, HEX = MIB_ATTR_DSP_HEX;

constexpr uint32_t kAttrCount = 15;
constexpr MibAttrInfo kAttrs[kAttrCount] = {
    me::entityIdAttr(),
    attr("ConnectionName1", "Connection Name 1", T, 24, STR, 1, 1),
    attr("ConnectionName2", "Connection Name 2", T, 24, STR, 1, 1),
    attr("IPVersion", "IP Version", U8, 1, DEC, 1, 1),
    attr("IPv6Address", "IPv6 Address", T, 16, HEX, 0, 4),
    attr("IPv6Mask", "IPv6 Mask", T, 16, HEX, 0, 4),
    attr("IPv6Gateway", "IPv6 Gateway", T, 16, HEX, 0, 4),
    attr("IPv6PriDNS", "IPv6 Primary DNS", T, 16, HEX, 0, 4),
    attr("IPv6SecDNS", "IPv6 Secondary DNS", T, 16, HEX, 0, 4),
    attr("AutoGetIPv6Addr", "Automatically get IPv6 address", U8, 1, DEC, 1, 4),
    attr("DHCPv6PrefixDeleagtion", "DHCPv6 prefix delegation", U8, 1, HEX, 1, 4),
    attr("AutoGetDNSAddr", "Automatically get DNS address", U8, 1, HEX, 1, 1),
    attr("PPPoESerName1", "PPPoE Service Name 1", T, 24, STR, 1, 1),
    attr("PPPoESerName2", "PPPoE Service Name 2", T, 24, STR, 1, 1),
    attr("LANDHCP", "LAN DHCP", U8, 1, HEX, 1, 1),
};

// The row record and the descriptor agree, on every target.
static_assert(sizeof(Row) == 192 && me::ruleRowSize(kAttrs) == 192);
static_assert(offsetof(Row, entityId) == 0 && me::ruleOffset(kAttrs, 0) == 0);
static_assert(offsetof(Row, connectionName1) == 2 && me::ruleOffset(kAttrs, 1) == 2);
static_assert(offsetof(Row, connectionName2) == 27 && me::ruleOffset(kAttrs, 2) == 27);
static_assert(offsetof(Row, ipVersion) == 52 && me::ruleOffset(kAttrs, 3) == 52);
static_assert(offsetof(Row, ipv6Address) == 53 && me::ruleOffset(kAttrs, 4) == 53);
static_assert(offsetof(Row, ipv6Mask) == 70 && me::ruleOffset(kAttrs, 5) == 70);
static_assert(offsetof(Row, ipv6Gateway) == 87 && me::ruleOffset(kAttrs, 6) == 87);
static_assert(offsetof(Row, ipv6PriDns) == 104 && me::ruleOffset(kAttrs, 7) == 104);
static_assert(offsetof(Row, ipv6SecDns) == 121 && me::ruleOffset(kAttrs, 8) == 121);
static_assert(offsetof(Row, autoGetIpv6Addr) == 138 && me::ruleOffset(kAttrs, 9) == 138);
static_assert(offsetof(Row, dhcpv6PrefixDelegation) == 139 && me::ruleOffset(kAttrs, 10) == 139);
static_assert(offsetof(Row, autoGetDnsAddr) == 140 && me::ruleOffset(kAttrs, 11) == 140);
static_assert(offsetof(Row, pppoeServiceName1) == 141 && me::ruleOffset(kAttrs, 12) == 141);
static_assert(offsetof(Row, pppoeServiceName2) == 166 && me::ruleOffset(kAttrs, 13) == 166);
static_assert(offsetof(Row, lanDhcp) == 191 && me::ruleOffset(kAttrs, 14) == 191);
static_assert(sizeof(Wan2ConfigRequest) == 200 && offsetof(Wan2ConfigRequest, changeMask) == 4 &&
              offsetof(Wan2ConfigRequest, row) == 8);

constexpr size_t kNameField = sizeof(Row::connectionName1);      // 25
constexpr size_t kServiceHalf = sizeof(Row::pppoeServiceName1);  // 25
constexpr size_t kIpv6Field = sizeof(Row::ipv6Address);          // 17
constexpr size_t kIpv6Bytes = 16;
constexpr size_t kNameBuffer = 2 * MIB_WAN_NAME_SIZE;

Row makeDefaultRow() {
  Row r{};
  r.entityId = 1;
  r.ipVersion = 1;
  r.autoGetIpv6Addr = 1;
  r.dhcpv6PrefixDelegation = 1;
  r.autoGetDnsAddr = 1;
  r.lanDhcp = 1;
  return r;
}
Row gDefaultRow = makeDefaultRow();

// The IPv6 attributes (5 to 9) gathered between SETs, whichever instance
// they name.  Zero at load; cleared after each merge.
Wan2ConfigRequest row_newMibWcd3;

// The 17-byte field of IPv6 attribute 5 to 9.
template <typename R>
auto ipv6Field(R &r, uint32_t attr) -> decltype(&r.ipv6Address[0]) {
  switch (attr) {
    case 5:
      return r.ipv6Address;
    case 6:
      return r.ipv6Mask;
    case 7:
      return r.ipv6Gateway;
    case 8:
      return r.ipv6PriDns;
    default:
      return r.ipv6SecDns;
  }
}
constexpr uint32_t kIpv6Bits[] = {WAN2_IPV6_ADDRESS, WAN2_IPV6_MASK, WAN2_IPV6_GATEWAY,
                                  WAN2_IPV6_PRI_DNS, WAN2_IPV6_SEC_DNS};

bool has(MIB_ATTRS_SET &set, uint32_t attr) { return MIB_IsInAttrSet(&set, attr) != 0; }

// Copies up to `count` characters of `text` into a zeroed field of `size` bytes.
void copyText(char *field, size_t size, const char *text, size_t count) {
  std::memset(field, 0, size);
  std::memcpy(field, text, strnlen(text, count));
}

// The OLT's view of a WAN connection record, attribute by attribute.
void fillFromRecord(Row &row, MIB_ATTRS_SET &set, const uint8_t *record) {
  if (has(set, 2) || has(set, 3)) {
    char name[kNameBuffer] = {};
    (void)getWanName(record, name);
    name[kNameBuffer - 1] = 0;
    if (has(set, 2)) copyText(row.connectionName1, kNameField, name, kNameField);
    if (has(set, 3)) {
      const size_t length = std::strlen(name);
      copyText(row.connectionName2, kNameField, length > kNameField ? name + kNameField : "",
               kNameField);
    }
  }
  if (has(set, 4)) row.ipVersion = record[WAN_ROW_IP_VERSION];
  const struct {
    uint32_t attr;
    size_t offset;
  } addresses[] = {{5, WAN_ROW_IPV6_ADDR},
                   {7, WAN_ROW_IPV6_GATEWAY},
                   {8, WAN_ROW_IPV6_DNS1},
                   {9, WAN_ROW_IPV6_DNS2}};
  for (const auto &a : addresses) {
    if (!has(set, a.attr)) continue;
    uint8_t *field = ipv6Field(row, a.attr);
    std::memset(field, 0, kIpv6Field);
    std::memcpy(field, record + a.offset, kIpv6Bytes);
  }
  if (has(set, 6)) {
    // The prefix length as a mask: p / 8 bytes of 0xFF, then the top p % 8
    // bits of the next byte; 128 and more give all ones.
    const unsigned p =
        record[WAN_ROW_IPV6_PREFIX_LEN] >= 128 ? 128 : record[WAN_ROW_IPV6_PREFIX_LEN];
    std::memset(row.ipv6Mask, 0, kIpv6Field);
    std::memset(row.ipv6Mask, 0xFF, p / 8);
    if (p % 8 != 0) row.ipv6Mask[p / 8] = static_cast<uint8_t>(0xFF00u >> (p % 8));
  }
  if (has(set, 10)) row.autoGetIpv6Addr = record[WAN_ROW_IPV6_ADDR_MODE] != 0 ? 1 : 0;
  if (has(set, 11)) row.dhcpv6PrefixDelegation = (record[WAN_ROW_DHCPV6_FLAGS] >> 1) & 1;
  if (has(set, 12)) row.autoGetDnsAddr = record[WAN_ROW_DNS_MODE];
  const char *service = reinterpret_cast<const char *>(record + WAN_ROW_PPPOE_SERVICE);
  if (has(set, 13)) copyText(row.pppoeServiceName1, kServiceHalf, service, kServiceHalf);
  if (has(set, 14))
    copyText(row.pppoeServiceName2, kServiceHalf, service + kServiceHalf, kServiceHalf);
  if (has(set, 15)) row.lanDhcp = record[WAN_ROW_LAN_DHCP] == 0 ? 1 : 0;
}

void *applyRequest(void *arg) {
  auto *request = static_cast<Wan2ConfigRequest *>(arg);
  (void)set_wan2_config(request);
  std::free(request);
  return nullptr;
}

// Hands the request to set_wan2_config on a detached worker that owns a copy
// of it.  When no worker can be had, the request is applied here, on the
// daemon's thread, rather than lost: the OLT is answered later, not wrongly.
void startWorker(const Wan2ConfigRequest &request) {
  auto *copy = static_cast<Wan2ConfigRequest *>(std::malloc(sizeof request));
  if (copy != nullptr) {
    std::memcpy(copy, &request, sizeof request);
    pthread_attr_t attr;
    pthread_t thread;
    bool started = false;
    if (pthread_attr_init(&attr) == 0) {
      started = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                pthread_create(&thread, &attr, applyRequest, copy) == 0;
      (void)pthread_attr_destroy(&attr);
    }
    if (started) return;
    std::free(copy);
  }
  me_error("WANConfigData2: no worker thread, applying the request in place");
  (void)set_wan2_config(&request);
}

int handleSet(const Row &requested, MIB_ATTRS_SET &set) {
  const uint16_t n = requested.entityId;
  if (n == 0 || n > mib_chain_total(MIB_WAN_CONNECTION_TBL)) return ME_FAIL;
  Wan2ConfigRequest request{};
  request.index = static_cast<uint8_t>(n & 0xFF);
  Row &image = request.row;
  // ConnectionName1 and 2 are accepted but not applied.
  if (has(set, 4)) {
    image.ipVersion = requested.ipVersion;
    request.changeMask |= WAN2_IP_VERSION;
  }
  for (uint32_t k = 5; k <= 9; ++k) {
    if (!has(set, k)) continue;
    std::memcpy(ipv6Field(row_newMibWcd3.row, k), ipv6Field(requested, k), kIpv6Field);
    row_newMibWcd3.changeMask |= kIpv6Bits[k - 5];
    // The group arrives in order over several SETs: a SET that does not go
    // on to the next IPv6 attribute ends here, and waits for the rest.
    if (k < 9 && !has(set, k + 1)) return ME_OK;
  }
  if (has(set, 9)) {
    request.changeMask |= row_newMibWcd3.changeMask;
    for (uint32_t k = 5; k <= 9; ++k)
      std::memcpy(ipv6Field(image, k), ipv6Field(row_newMibWcd3.row, k), kIpv6Field);
    std::memset(&row_newMibWcd3, 0, sizeof row_newMibWcd3);
  }
  if (has(set, 10)) {
    image.autoGetIpv6Addr = requested.autoGetIpv6Addr;
    request.changeMask |= WAN2_AUTO_IPV6;
  }
  if (has(set, 11)) {
    image.dhcpv6PrefixDelegation = requested.dhcpv6PrefixDelegation;
    request.changeMask |= WAN2_DHCPV6_PD;
  }
  if (has(set, 12)) {
    image.autoGetDnsAddr = requested.autoGetDnsAddr;
    request.changeMask |= WAN2_AUTO_DNS;
  }
  if (has(set, 13)) {
    std::memcpy(image.pppoeServiceName1, requested.pppoeServiceName1, kServiceHalf);
    request.changeMask |= WAN2_PPPOE_SERVICE;
  }
  if (has(set, 14)) {
    std::memcpy(image.pppoeServiceName2, requested.pppoeServiceName2, kServiceHalf);
    request.changeMask |= WAN2_PPPOE_SERVICE;
  }
  if (has(set, 15)) {
    image.lanDhcp = requested.lanDhcp;
    request.changeMask |= WAN2_LAN_DHCP;
  }
  startWorker(request);
  return ME_OK;
}

void printIpv6(const char *label, const uint8_t *field) {
  char text[INET6_ADDRSTRLEN] = "?";
  (void)inet_ntop(AF_INET6, field, text, sizeof text);
  printf("%s: %s\n", label, text);
}

}  // namespace

extern "C" {

MIB_TABLE_INDEX MIB_TABLE_WANCONFIGDATA2_INDEX;
GW_EXPORT MibAttrInfo gMibWANConfigData2AttrInfo[kAttrCount];
GW_EXPORT MibTableInfo gMibWANConfigData2TableInfo;
GW_EXPORT MibTableOper gMibWANConfigData2TableOper;

GW_EXPORT int WANConfigData2DrvCfg(void *pOldRow, void *pNewRow, MIB_OPERA_TYPE operation,
                                   MIB_ATTRS_SET attrSet) {
  me_trace("Start %s...", __func__);
  switch (operation) {
    case MIB_GET: {
      me_trace("WANConfigData2 --> GET");
      if (pNewRow == nullptr) return ME_FAIL;
      const uint16_t n = me::entityIdOf(MIB_TABLE_WANCONFIGDATA2_INDEX, pNewRow);
      if (n == 0 || n > mib_chain_total(MIB_WAN_CONNECTION_TBL)) return ME_FAIL;
      static_assert(MIB_WAN_ROW_SIZE >= WAN_ROW_IPV6_DNS2 + 16);
      uint8_t record[MIB_WAN_ROW_SIZE] = {};
      if (!mib_chain_get(MIB_WAN_CONNECTION_TBL, n - 1u, record)) return ME_FAIL;
      fillFromRecord(*static_cast<Row *>(pNewRow), attrSet, record);
      return ME_OK;
    }
    case MIB_SET: {
      me_trace("WANConfigData2 --> SET");
      if (pNewRow == nullptr) return ME_FAIL;
      Row requested;
      std::memcpy(&requested, pNewRow, sizeof requested);
      requested.entityId = me::entityIdOf(MIB_TABLE_WANCONFIGDATA2_INDEX, pNewRow);
      return handleSet(requested, attrSet);
    }
    case MIB_DEL:
      me_trace("WANConfigData2 --> DEL");
      return ME_OK;
    case MIB_ADD:
      me_trace("WANConfigData2 --> ADD");
      return ME_OK;
    default:
      (void)pOldRow;
      return ME_FAIL;
  }
}

GW_EXPORT int wan_cfg_data2_cb(MIB_TABLE_INDEX tableIndex, void *pOldRow, void *pNewRow,
                               MIB_ATTRS_SET *pAttrSet, MIB_OPERA_TYPE operation) {
  (void)tableIndex;
  (void)pOldRow;
  if (operation != MIB_SET && operation != MIB_ADD) return ME_OK;
  if (pNewRow == nullptr || pAttrSet == nullptr) return ME_ERR_PARAM;
  uint32_t suppressed = 0;
  (void)omci_is_notify_suppressed_by_circuitpack(OMCI_SLOT_ANY, &suppressed);
  if (suppressed != 0) (void)MIB_ClearAttrSet(pAttrSet);
  return ME_OK;
}

GW_EXPORT int WANConfigData2DumpMib(void *pRow) {
  if (pRow == nullptr) return ME_ERR_PARAM;
  const auto *row = static_cast<const Row *>(pRow);
  printf("%s\n", "WANConfigData2");
  printf("EntityID: 0x%02x\n", row->entityId);
  me::printText("ConnectionName1", row->connectionName1, kNameField);
  me::printText("ConnectionName2", row->connectionName2, kNameField);
  printf("IPVersion: %d\n", row->ipVersion);
  // The IPv6 fields hold raw address bytes: shown as addresses.
  printIpv6("IPv6Address", row->ipv6Address);
  printIpv6("IPv6Mask", row->ipv6Mask);
  printIpv6("IPv6Gateway", row->ipv6Gateway);
  printIpv6("IPv6PriDNS", row->ipv6PriDns);
  printIpv6("IPv6SecDNS", row->ipv6SecDns);
  printf("AutoGetIPv6Addr: %d\n", row->autoGetIpv6Addr);
  printf("DHCPv6PrefixDeleagtion: 0x%02x\n", row->dhcpv6PrefixDelegation);
  printf("AutoGetDNSAddr: 0x%02x\n", row->autoGetDnsAddr);
  me::printText("PPPoESerName1", row->pppoeServiceName1, kServiceHalf);
  me::printText("PPPoESerName2", row->pppoeServiceName2, kServiceHalf);
  printf("LANDHCP: 0x%02x\n", row->lanDhcp);
  return ME_OK;
}

GW_EXPORT int mibTable_init(MIB_TABLE_INDEX tableIndex) {
  MIB_TABLE_WANCONFIGDATA2_INDEX = tableIndex;
  std::memcpy(gMibWANConfigData2AttrInfo, kAttrs, sizeof kAttrs);
  gMibWANConfigData2TableInfo = MibTableInfo{
      "WANConfigData2",          "WCD2",     "WAN Config Data 2", 0xFFE7,      ME_TABLE_OPTION_A,
      ME_TABLE_OPTION_B,         ME_ACTIONS, kAttrCount,          sizeof(Row), &gDefaultRow,
      gMibWANConfigData2AttrInfo};
  gMibWANConfigData2TableOper = MibTableOper{};
  gMibWANConfigData2TableOper.drvCfg = WANConfigData2DrvCfg;
  gMibWANConfigData2TableOper.dumpMib = WANConfigData2DumpMib;
  (void)MIB_InfoRegister(tableIndex, &gMibWANConfigData2TableInfo, &gMibWANConfigData2TableOper);
  (void)MIB_RegisterCallback(tableIndex, MIB_CALLBACK_AFTER_DRIVER, wan_cfg_data2_cb);
  return ME_OK;
}

}  // extern "C"
