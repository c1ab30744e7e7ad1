// The WAN configuration data 2 and Wi-Fi SSID configuration plug-ins, loaded
// into this process through the framework stand-in, over a real store: their
// descriptors, the GET mappings from the store's records, the SET requests
// they build (the IPv6 group gathered across SETs, the worker that applies
// it), the station-limit commands, the callback, dumps, and the key that
// never shows.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "capture.h"
#include "mib.h"
#include "omci_gos.h"
#include "plugin.h"

using metest::calls;
using metest::exec;
using metest::Plugin;
using Calls = std::vector<std::string>;

// ---- Link-time stand-ins the plug-ins reach first -------------------------
// The shell and the pause are noted, never run; the WAN and SSID setters are
// recorded and then run for real; thread creation fails on request.
namespace {

// Guards gWanRequests and gWanThreads. set_wan2_config appends to them from whichever thread the
// plug-in uses, while the test thread reads them.
std::mutex gMu;
// Notified after each WAN request is recorded. waitForWanRequests waits on it with a predicate, so
// a wake-up that comes before the count is reached just waits again.
std::condition_variable gArrived;
// A copy of every request passed to set_wan2_config, in arrival order. Each copy is appended only
// after the real setter has returned.
std::vector<Wan2ConfigRequest> gWanRequests;
// The calling thread for each entry of gWanRequests, at the same index. Tests compare it with
// pthread_self() to tell a worker thread from a request applied in place.
std::vector<pthread_t> gWanThreads;
bool gFailThreads = false;

template <typename F>
F next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

// Notes the command in the host journal and reports success without starting a shell. A null
// command is journaled as "null", so calls() shows exact strings such as "system(ifconfig wlan0
// down up)".
__attribute__((visibility("default"))) int system(const char *command) {
  host_journal_add("system(%s)", command != nullptr ? command : "null");
  return 0;
}

// Notes the pause and returns at once. The station-limit test can then check where the pause falls
// between the two commands without waiting a real second.
__attribute__((visibility("default"))) unsigned int sleep(unsigned int seconds) {
  host_journal_add("sleep(%u)", seconds);
  return 0;
}

// Runs the real setter first and records afterwards, under gMu. So once a waiter sees n requests,
// the nth has already reached the store. The real return code is passed back unchanged.
__attribute__((visibility("default"))) int set_wan2_config(const Wan2ConfigRequest *request) {
  // A function-local static, so the lookup happens once, on the first call. Its initialisation is
  // thread-safe even when the first call comes from a worker thread.
  static const auto real = next<int (*)(const Wan2ConfigRequest *)>("set_wan2_config");
  const int rc = real(request);
  std::lock_guard lock(gMu);
  // Stores a copy of the request, so what the tests inspect does not depend on how long the
  // caller's buffer lives.
  gWanRequests.push_back(*request);
  gWanThreads.push_back(pthread_self());
  gArrived.notify_all();
  return rc;
}

// Journals the entity index and change mask in hex before forwarding, giving entries such as
// "set_ssid_config(5, 0x3ff)". The real setter still updates the store, which later GETs read
// back.
__attribute__((visibility("default"))) int set_ssid_config(const SsidConfigRequest *request) {
  static const auto real = next<int (*)(const SsidConfigRequest *)>("set_ssid_config");
  host_journal_add("set_ssid_config(%u, 0x%x)", request->index, request->changeMask);
  return real(request);
}

// Journals which WLAN entry the plug-in reads. In these tests entity N always reads entry N-1, for
// example "wlan_getEntry(1)" for entity 2.
__attribute__((visibility("default"))) int wlan_getEntry(void *entry, int index) {
  static const auto real = next<int (*)(void *, int)>("wlan_getEntry");
  host_journal_add("wlan_getEntry(%d)", index);
  return real(entry, index);
}

// Shadows thread creation for the whole process. With gFailThreads set it returns EAGAIN without
// starting anything. The WAN plug-in then applies its request in place, as
// WithoutAWorkerThreadTheRequestIsAppliedInPlace expects.
__attribute__((visibility("default"))) int pthread_create(pthread_t *thread,
                                                          const pthread_attr_t *attr,
                                                          void *(*start)(void *), void *arg) {
  using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  static const auto real = next<Create>("pthread_create");
  if (gFailThreads) return EAGAIN;
  return real(thread, attr, start, arg);
}

}  // extern "C"

namespace {

// The table indexes under which the two plug-ins are loaded. They appear in the journaled calls,
// for example "MIB_InfoRegister(1, WANConfigData2)".
constexpr MIB_TABLE_INDEX kWan = 1, kWifi = 2;
// Maps a 1-based attribute number to its bit in an attribute set. For example, bit(1) is 0x1,
// bit(9) is 0x100 and bit(15) is 0x4000. So 0x7FFE names attributes 2 through 15, and 0xFFE names
// 2 through 12.
constexpr uint32_t bit(uint32_t attr) { return 1u << (attr - 1); }

// Each test starts with a reset host, log level 0, no recorded WAN requests, the journal on and
// both plug-ins loaded. TearDown flushes the gathered IPv6 group so nothing carries over to the
// next test.
class WanWifi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before loading, so the plug-ins register into an empty host.
    omci_host_reset();
    gLogLevel = 0;
    gFailThreads = false;
    {
      // Cleared under the lock because a worker from the previous test could, in principle, still
      // be appending.
      std::lock_guard lock(gMu);
      gWanRequests.clear();
      gWanThreads.clear();
    }
    // The journal is switched on before loading, then cleared at the end of SetUp. Registration
    // calls made during load therefore do not show up in a test's calls().
    host_journal_enable(1);
    wan = metest::load("me_wanconfigdata2.so", kWan);
    wifi = metest::load("me_wifissidconfdata.so", kWifi);
    host_journal_clear();
  }
  // The reset of gFailThreads lets the flush start a worker again. The log level of 0 keeps the
  // flush from printing traces.
  void TearDown() override {
    // The gathered IPv6 group outlives a test: merge it away, so the next
    // test starts from nothing, and let every worker finish.
    gFailThreads = false;
    gLogLevel = 0;
    const size_t before = requests().size();
    Wan2ConfigRow r{};
    r.entityId = 1;
    // Setting the secondary DNS alone (attribute 9) ends any gathered run. In the gathering cases
    // this always starts a worker, whatever was pending before.
    ASSERT_EQ(wanSet(r, bit(9)), 0);
    // Waits for exactly the flush's own request. This is counted from `before`, which is why tests
    // that start workers wait for them first.
    waitForWanRequests(before + 1);
    host_journal_enable(0);
    host_journal_clear();
    omci_host_reset();
    gLogLevel = 0;
  }

  // Passes a copy of r as the old row and r itself as the new row, with MIB_SET and the attribute
  // set. The return code is 0 when accepted and 1 when refused, as the refusal tests show.
  int wanSet(Wan2ConfigRow &r, MIB_ATTRS_SET set) {
    Wan2ConfigRow old = r;
    return wan.drvCfg("WANConfigData2DrvCfg")(&old, &r, MIB_SET, set);
  }
  // Same call shape with MIB_GET. The plug-in writes the named attributes into r, leaving the
  // others as the caller set them.
  int wanGet(Wan2ConfigRow &r, MIB_ATTRS_SET set) {
    Wan2ConfigRow old = r;
    return wan.drvCfg("WANConfigData2DrvCfg")(&old, &r, MIB_GET, set);
  }
  // The Wi-Fi counterpart of wanSet, through the plug-in's own config entry.
  int wifiSet(SsidConfigRow &r, MIB_ATTRS_SET set) {
    SsidConfigRow old = r;
    return wifi.drvCfg("WIFIssidconfdataDrvCfg")(&old, &r, MIB_SET, set);
  }
  // The Wi-Fi counterpart of wanGet.
  int wifiGet(SsidConfigRow &r, MIB_ATTRS_SET set) {
    SsidConfigRow old = r;
    return wifi.drvCfg("WIFIssidconfdataDrvCfg")(&old, &r, MIB_GET, set);
  }

  // Returns a copy made under the lock, so callers can inspect it while workers keep appending.
  static std::vector<Wan2ConfigRequest> requests() {
    std::lock_guard lock(gMu);
    return gWanRequests;
  }
  // Waits (bounded) until `count` WAN requests have been applied.
  static std::vector<Wan2ConfigRequest> waitForWanRequests(size_t count) {
    // wait_for with a predicate checks the count before blocking and again on each wake-up. After
    // 10 seconds the EXPECT fails with the counts, and whatever has arrived is still returned, so
    // callers add their own ASSERT on the size.
    std::unique_lock lock(gMu);
    EXPECT_TRUE(gArrived.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return gWanRequests.size() >= count; }))
        << "waited for " << count << " WAN requests, saw " << gWanRequests.size();
    return gWanRequests;
  }

  // WAN connection record 0 and WLAN record `index`, edited in the store.
  static void editWan(void (*edit)(uint8_t *)) {
    // Read-modify-write of WAN connection record 0, the only one the store holds. The WAN_ROW_*
    // offsets index into this MIB_WAN_ROW_SIZE buffer.
    std::vector<uint8_t> row(MIB_WAN_ROW_SIZE);
    ASSERT_TRUE(mib_chain_get(MIB_WAN_CONNECTION_TBL, 0, row.data()));
    edit(row.data());
    ASSERT_TRUE(mib_chain_update(MIB_WAN_CONNECTION_TBL, row.data(), 0));
  }
  // Takes a std::function so the callers' lambdas can capture. editWan takes a plain function
  // pointer, which is why WanGetMapsPrefixLengthsFlagsAndShortNames copies each case into a
  // static.
  static void editWlan(unsigned index, const std::function<void(uint8_t *)> &edit) {
    std::vector<uint8_t> record(MIB_WLAN_ROW_SIZE);
    // Chain 2000 holds the WLAN records. Record `index` backs Wi-Fi entity index+1 throughout
    // these tests.
    ASSERT_TRUE(mib_chain_get(2000, index, record.data()));
    edit(record.data());
    ASSERT_TRUE(mib_chain_update(2000, record.data(), index));
  }

  // Handles to the loaded plug-ins, used to reach their config entries and symbols. They are
  // reassigned whenever a test resets the host and loads again.
  Plugin wan, wifi;
};

// Text up to the first NUL, or all `size` bytes when there is none. A full field with no
// terminator still compares correctly.
std::string field(const char *f, size_t size) { return std::string(f, strnlen(f, size)); }
// Exactly n raw bytes, embedded NULs included. Tests use it to pin terminators and zero padding
// that field() would hide.
std::string bytes(const uint8_t *p, size_t n) {
  return std::string(reinterpret_cast<const char *>(p), n);
}

// ---- Descriptors ---------------------------------------------------------

constexpr uint32_t U8 = 0, U16 = 1, TXT = 4, STR = 0, DEC = 1, HEX = 2, R = 1, RW = 3;

TEST_F(WanWifi, DescriptorsAreRegisteredAsTheTablesDescribeThem) {
  // One plug-in's expected registration. `callback` picks whether the second registered call names
  // "callback" or "null".
  struct TableSpec {
    const char *file;  // the plug-in
    MIB_TABLE_INDEX index;
    bool callback;  // registers a table callback of its own
    metest::Descriptors descriptors;
  } const tables[] = {
      {"me_wanconfigdata2.so",
       kWan,
       true,
       {"WANConfigData2",
        "WANConfigData2",
        "WCD2",
        "WAN Config Data 2",
        0xFFE7,
        192,
        {{"EntityID", "Entity ID", U16, 2, HEX, R, 0, 1},
         {"ConnectionName1", "Connection Name 1", TXT, 24, STR, RW, 1, 1},
         {"ConnectionName2", "Connection Name 2", TXT, 24, STR, RW, 1, 1},
         {"IPVersion", "IP Version", U8, 1, DEC, RW, 1, 1},
         {"IPv6Address", "IPv6 Address", TXT, 16, HEX, RW, 0, 4},
         {"IPv6Mask", "IPv6 Mask", TXT, 16, HEX, RW, 0, 4},
         {"IPv6Gateway", "IPv6 Gateway", TXT, 16, HEX, RW, 0, 4},
         {"IPv6PriDNS", "IPv6 Primary DNS", TXT, 16, HEX, RW, 0, 4},
         {"IPv6SecDNS", "IPv6 Secondary DNS", TXT, 16, HEX, RW, 0, 4},
         {"AutoGetIPv6Addr", "Automatically get IPv6 address", U8, 1, DEC, RW, 1, 4},
         {"DHCPv6PrefixDeleagtion", "DHCPv6 prefix delegation", U8, 1, HEX, RW, 1, 4},
         {"AutoGetDNSAddr", "Automatically get DNS address", U8, 1, HEX, RW, 1, 1},
         {"PPPoESerName1", "PPPoE Service Name 1", TXT, 24, STR, RW, 1, 1},
         {"PPPoESerName2", "PPPoE Service Name 2", TXT, 24, STR, RW, 1, 1},
         {"LANDHCP", "LAN DHCP", U8, 1, HEX, RW, 1, 1}},
        "WANConfigData2DrvCfg",
        "WANConfigData2DumpMib",
        nullptr}},
      {"me_wifissidconfdata.so",
       kWifi,
       false,
       {"WIFIssidconfdata",
        "WIFIssidconfdata",
        "WIFISSIDCD",
        "WIFI Ssid Config Data",
        0xFFE9,
        112,
        {{"EntityID", "Entity ID", U16, 2, HEX, R, 0, 1},
         {"SsidName1", "Ssid Name 1", TXT, 25, HEX, RW, 0, 1},
         {"SsidName2", "Ssid Name 2", TXT, 7, STR, RW, 1, 1},
         {"SsidAdmin", "Ssid Admin", U8, 1, HEX, RW, 1, 1},
         {"SsidBroadAdmin", "Ssid broadcast Admin", U8, 1, HEX, RW, 1, 1},
         {"SsidMaxsta", "Ssid Maxsta", U16, 2, HEX, RW, 1, 1},
         {"WLANStandard", "WLAN Standard", U8, 1, HEX, RW, 1, 1},
         {"Encryptmode", "Encrypt Mode", U8, 1, HEX, RW, 1, 1},
         {"Encryptkey1", "Encrypt Key 1", TXT, 25, STR, RW, 1, 1},
         {"Encryptkey2", "Encrypt Key 2", TXT, 25, STR, RW, 1, 1},
         {"Encryptkey3", "Encrypt Key 3", TXT, 14, STR, RW, 1, 1},
         {"SGI", "Short Guard Interval", U8, 1, HEX, RW, 1, 1}},
        "WIFIssidconfdataDrvCfg",
        "WIFIssidconfdataDumpMib",
        nullptr}},
  };
  // Each table is loaded alone after a reset, so its two registration calls are the only ones in
  // the journal.
  for (const TableSpec &t : tables) {
    const metest::Descriptors &d = t.descriptors;
    SCOPED_TRACE(d.tableName);
    omci_host_reset();
    host_journal_clear();
    const Plugin p = metest::load(t.file, t.index);
    const std::string index = std::to_string(t.index);
    // Exactly two calls, in order: the info registration, then the callback registration in slot
    // 0. Only the WAN plug-in passes a callback.
    EXPECT_EQ(calls(), (Calls{"MIB_InfoRegister(" + index + ", " + d.tableName + ")",
                              "MIB_RegisterCallback(" + index + ", 0, " +
                                  (t.callback ? "callback" : "null") + ")"}));
    ASSERT_NO_FATAL_FAILURE(metest::expectDescriptors(p, t.index, d));
  }
  // The loop's resets dropped the fixture's loads, so both plug-ins are loaded again before the
  // daemon-driven create below.
  omci_host_reset();
  wan = metest::load("me_wanconfigdata2.so", kWan);
  wifi = metest::load("me_wifissidconfdata.so", kWifi);
  // The rows the OLT's create starts from.
  EXPECT_EQ(
      exec("create WANConfigData2 1\nget WANConfigData2 1 IPVersion AutoGetIPv6Addr "
           "DHCPv6PrefixDeleagtion AutoGetDNSAddr LANDHCP"),
      "created WANConfigData2 0x0001\nWANConfigData2 0x0001 IPVersion=1\n"
      "WANConfigData2 0x0001 AutoGetIPv6Addr=0\nWANConfigData2 0x0001 DHCPv6PrefixDeleagtion=0x00\n"
      "WANConfigData2 0x0001 AutoGetDNSAddr=0x00\nWANConfigData2 0x0001 LANDHCP=0x01\n")
      << "a GET reports the store's record, not the defaults";
  // The create above reported the store's values (AutoGetIPv6Addr=0, LANDHCP=0x01), not the
  // defaults. So the default row is read straight from the table info symbol instead.
  const auto *wanDefault = static_cast<const Wan2ConfigRow *>(
      wan.sym<MibTableInfo>("gMibWANConfigData2TableInfo")->defaultRow);
  EXPECT_EQ(wanDefault->entityId, 1);
  EXPECT_EQ(wanDefault->ipVersion, 1);
  // Only the sum of the four flags is pinned, so different splits that add up to 4 would all pass.
  EXPECT_EQ(wanDefault->autoGetIpv6Addr + wanDefault->dhcpv6PrefixDelegation +
                wanDefault->autoGetDnsAddr + wanDefault->lanDhcp,
            4);
  const auto *wifiDefault = static_cast<const SsidConfigRow *>(
      wifi.sym<MibTableInfo>("gMibWIFIssidconfdataTableInfo")->defaultRow);
  EXPECT_EQ(wifiDefault->entityId, 1);
  EXPECT_EQ(wifiDefault->ssidAdmin + wifiDefault->ssidBroadAdmin + wifiDefault->encryptMode +
                wifiDefault->sgi,
            4);
  // Both fields are unsigned, so a sum of zero means each one defaults to zero.
  EXPECT_EQ(wifiDefault->ssidMaxsta + wifiDefault->wlanStandard, 0);
}

// ---- WAN configuration data 2: GET ----------------------------------------

TEST_F(WanWifi, WanGetReadsTheRecordIntoTheAskedAttributesOnly) {
  // The connection name is 32 characters. A GET splits it into its first 25
  // ("1_INTERNET_R_VID_100_PPPO") and the remaining 7 ("E_ROUTE"). The PPPoE service name splits
  // the same way, into 25 and 5.
  editWan([](uint8_t *r) {
    std::strcpy(reinterpret_cast<char *>(r + WAN_ROW_NAME), "1_INTERNET_R_VID_100_PPPOE_ROUTE");
    std::strcpy(reinterpret_cast<char *>(r + WAN_ROW_PPPOE_SERVICE),
                "abcdefghijklmnopqrstuvwxyz0123");  // 30 characters over both halves
    // DNS mode 2 comes back unchanged as AutoGetDNSAddr.
    r[WAN_ROW_DNS_MODE] = 2;
    // A stored LAN DHCP of 0 reads as 1. The cases below give 0 for stored values 1 and 9.
    r[WAN_ROW_LAN_DHCP] = 0;
    r[WAN_ROW_IP_VERSION] = 3;
    for (int i = 0; i < 16; ++i) {
      r[WAN_ROW_IPV6_ADDR + i] = static_cast<uint8_t>(0x10 + i);
      r[WAN_ROW_IPV6_GATEWAY + i] = static_cast<uint8_t>(0x20 + i);
      r[WAN_ROW_IPV6_DNS1 + i] = static_cast<uint8_t>(0x30 + i);
      r[WAN_ROW_IPV6_DNS2 + i] = static_cast<uint8_t>(0x40 + i);
    }
    // A prefix length of 60 is 7 full bytes plus 4 bits. That gives seven 0xFF bytes, then 0xF0,
    // then zeros, as in mask60 below.
    r[WAN_ROW_IPV6_PREFIX_LEN] = 60;
    r[WAN_ROW_IPV6_ADDR_MODE] = 2;
    // Flags 0x03 read as DHCPv6 prefix delegation 1. In the cases below only values with the 0x02
    // bit set (0x02, 0x03) give 1, while 0x05 and 0xFD give 0.
    r[WAN_ROW_DHCPV6_FLAGS] = 0x03;
  });
  Wan2ConfigRow row{};
  row.entityId = 1;
  // The address is pre-filled with 0xEE, so its 17th byte coming back as 0 shows that the GET
  // writes the whole field.
  std::memset(row.ipv6Address, 0xEE, sizeof row.ipv6Address);
  ASSERT_EQ(wanGet(row, 0x7FFE), 0);
  // All 25 bytes are taken, so there is no terminator inside connectionName1.
  EXPECT_EQ(bytes(reinterpret_cast<uint8_t *>(row.connectionName1), 25),
            "1_INTERNET_R_VID_100_PPPO")
      << "25 characters, no terminator";
  EXPECT_EQ(field(row.connectionName2, 25), "E_ROUTE");
  EXPECT_EQ(row.ipVersion, 3);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(row.ipv6Address[i], 0x10 + i);
    EXPECT_EQ(row.ipv6Gateway[i], 0x20 + i);
    EXPECT_EQ(row.ipv6PriDns[i], 0x30 + i);
    EXPECT_EQ(row.ipv6SecDns[i], 0x40 + i);
  }
  EXPECT_EQ(row.ipv6Address[16], 0);
  // The unlisted bytes are zero-initialised, so this is the full 17-byte mask for a /60.
  const uint8_t mask60[17] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0};
  EXPECT_EQ(bytes(row.ipv6Mask, 17), bytes(mask60, 17));
  EXPECT_EQ(row.autoGetIpv6Addr, 1);
  EXPECT_EQ(row.dhcpv6PrefixDelegation, 1);
  EXPECT_EQ(row.autoGetDnsAddr, 2);
  EXPECT_EQ(bytes(reinterpret_cast<uint8_t *>(row.pppoeServiceName1), 25),
            "abcdefghijklmnopqrstuvwxy");
  EXPECT_EQ(field(row.pppoeServiceName2, 25), "z0123");
  EXPECT_EQ(row.lanDhcp, 1);

  // Only what the set names is written.
  Wan2ConfigRow only{};
  // The pre-set ipVersion of 9 and the empty name show that a GET naming only attribute 15
  // (LANDHCP) leaves the other fields untouched.
  only.entityId = 1;
  only.ipVersion = 9;
  only.lanDhcp = 7;
  ASSERT_EQ(wanGet(only, bit(15)), 0);
  EXPECT_EQ(only.lanDhcp, 1);
  EXPECT_EQ(only.ipVersion, 9);
  EXPECT_EQ(field(only.connectionName1, 25), "");
}

TEST_F(WanWifi, WanGetMapsPrefixLengthsFlagsAndShortNames) {
  // Each case stores a prefix length, LAN DHCP value, DHCPv6 flags and address mode, and gives the
  // expected mask bytes and the three mapped flags.
  struct Case {
    uint8_t prefix, lanDhcp, flags, addrMode;
    std::vector<uint8_t> mask;  // the leading bytes; the rest zero
    uint8_t wantLanDhcp, wantPd, wantAuto;
  } const cases[] = {
      {64, 0, 0x02, 1, std::vector<uint8_t>(8, 0xFF), 1, 1, 1},
      {65, 1, 0x05, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}, 0, 0, 0},
      {0, 9, 0xFD, 255, {}, 0, 0, 1},
      {128, 0, 0, 0, std::vector<uint8_t>(16, 0xFF), 1, 0, 0},
      {200, 0, 0, 0, std::vector<uint8_t>(16, 0xFF), 1, 0, 0},
  };
  // Prefix 0 gives an all-zero mask, 128 gives 16 0xFF bytes, and 200 gives the same as 128 with
  // the 17th byte still zero. Address mode 0 gives AutoGetIPv6Addr 0, while 1, 2 and 255 all give
  // 1.
  for (const Case &c : cases) {
    // editWan takes a plain function pointer, so the lambda cannot capture c. Each case is copied
    // into this static, which the captureless lambda reads.
    static Case current;
    current = c;
    editWan([](uint8_t *r) {
      r[WAN_ROW_IPV6_PREFIX_LEN] = current.prefix;
      r[WAN_ROW_LAN_DHCP] = current.lanDhcp;
      r[WAN_ROW_DHCPV6_FLAGS] = current.flags;
      r[WAN_ROW_IPV6_ADDR_MODE] = current.addrMode;
      // A name of 10 characters fits within the first 25, so the second part must come back empty.
      std::strcpy(reinterpret_cast<char *>(r + WAN_ROW_NAME), "TEN_CHARS_");
    });
    Wan2ConfigRow row{};
    row.entityId = 1;
    // Pre-filled with 'x', so the check below shows that the GET clears all 25 bytes of the second
    // part.
    std::memset(row.connectionName2, 'x', sizeof row.connectionName2);
    // Names ConnectionName2, IPv6Mask, AutoGetIPv6Addr, DHCPv6PrefixDeleagtion and LANDHCP, by the
    // descriptor order.
    ASSERT_EQ(wanGet(row, bit(3) | bit(6) | bit(10) | bit(11) | bit(15)), 0);
    std::vector<uint8_t> mask = c.mask;
    // Resizing pads with zeros up to the field's 17 bytes.
    mask.resize(17);
    EXPECT_EQ(bytes(row.ipv6Mask, 17), bytes(mask.data(), 17)) << int(c.prefix);
    EXPECT_EQ(row.lanDhcp, c.wantLanDhcp) << int(c.prefix);
    EXPECT_EQ(row.dhcpv6PrefixDelegation, c.wantPd) << int(c.prefix);
    EXPECT_EQ(row.autoGetIpv6Addr, c.wantAuto) << int(c.prefix);
    EXPECT_EQ(bytes(reinterpret_cast<uint8_t *>(row.connectionName2), 25), std::string(25, '\0'))
        << "a name of 10 characters leaves the second part empty";
  }
}

TEST_F(WanWifi, WanGetAndSetRefuseAnInstanceWithNoRecord) {
  // With a single WAN record, only entity 1 maps to the store. Each id in the loop is refused.
  const unsigned total = mib_chain_total(MIB_WAN_CONNECTION_TBL);
  ASSERT_EQ(total, 1u);
  for (uint16_t id : {uint16_t{0}, uint16_t{2}, uint16_t{0x0101}, uint16_t{0xFFFF}}) {
    Wan2ConfigRow row{};
    row.entityId = id;
    row.ipVersion = 7;
    EXPECT_EQ(wanGet(row, 0x7FFE), 1) << id;
    // A refused GET leaves the row as it was.
    EXPECT_EQ(row.ipVersion, 7) << id;
    EXPECT_EQ(wanSet(row, bit(4) | bit(15)), 1) << id;
  }
  // Operation 2 is neither GET, SET, ADD nor DEL here. It is refused with 1 even when both rows
  // are null.
  EXPECT_EQ(wan.drvCfg("WANConfigData2DrvCfg")(nullptr, nullptr, 2, 0), 1);
  Wan2ConfigRow row{};
  row.entityId = 1;
  EXPECT_EQ(wan.drvCfg("WANConfigData2DrvCfg")(&row, &row, 2, 0), 1) << "operation 2";
  // DEL and ADD are accepted without touching the store. The check below confirms no request was
  // recorded for them.
  EXPECT_EQ(wan.drvCfg("WANConfigData2DrvCfg")(&row, &row, MIB_DEL, 0), 0);
  EXPECT_EQ(wan.drvCfg("WANConfigData2DrvCfg")(&row, &row, MIB_ADD, 0), 0);
  EXPECT_TRUE(requests().empty()) << "no worker for a refused SET";
}

// ---- WAN configuration data 2: SET -----------------------------------------

TEST_F(WanWifi, Ipv6AttributesAreGatheredAcrossSetsAndAppliedAsOneRequest) {
  // Each SET names attributes; "worker" says whether it starts one, and with which mask.
  struct Step {
    // The attribute set named by one SET.
    MIB_ATTRS_SET set;
    // Whether this SET is expected to end a run and start a worker.
    bool worker;
    // The change mask the worker's request must carry, in the request's own bits. In these cases
    // the five IPv6 attributes give 0x3E, and adding LAN DHCP gives 0xBE.
    uint32_t mask;
  };
  struct Case {
    const char *name;
    // The SETs in order. The gathered group lives in the plug-in, so it carries from one step to
    // the next.
    std::vector<Step> steps;
  } const cases[] = {
      {"one at a time, then the secondary DNS with LAN DHCP",
       {{bit(5), false, 0},
        {bit(6), false, 0},
        {bit(7), false, 0},
        {bit(8), false, 0},
        {bit(9) | bit(15), true, 0xBE}}},
      {"four SETs",
       {{bit(5) | bit(6), false, 0}, {bit(7), false, 0}, {bit(8), false, 0}, {bit(9), true, 0x3E}}},
      {"IP version beside the secondary DNS", {{bit(4) | bit(9), true, 0x21}}},
      {"an address with DNS mode applies nothing else",
       {{bit(5) | bit(12), false, 0}, {bit(9), true, 0x22}}},
      {"a run that goes on to the next attribute continues",
       {{bit(5) | bit(6) | bit(7) | bit(8) | bit(9) | bit(13), true, 0x23E}}},
      {"a gap ends the run", {{bit(5) | bit(7) | bit(15), false, 0}, {bit(9), true, 0x22}}},
      {"connection name only", {{bit(2), true, 0}}},
      {"the rest, in one SET",
       {{bit(4) | bit(10) | bit(11) | bit(12) | bit(13) | bit(14) | bit(15), true, 0x7C1}}},
  };
  // Cases share one gathered group. Each case ends with a worker, so the next case starts from
  // nothing.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Counted from what is already recorded, since earlier cases in this test left their requests
    // behind.
    size_t seen = requests().size();
    for (const Step &s : c.steps) {
      Wan2ConfigRow row{};
      row.entityId = 1;
      ASSERT_EQ(wanSet(row, s.set), 0);
      // For a step that starts no worker nothing is waited for. The final check below then shows
      // that no request appeared.
      if (!s.worker) continue;
      const auto got = waitForWanRequests(seen + 1);
      ASSERT_EQ(got.size(), seen + 1);
      // The "address with DNS mode" case gives 0x22 on its second step: the earlier address plus
      // the secondary DNS, with the DNS mode left out. The "gap" case gives the same, as 7 and 15
      // were dropped.
      EXPECT_EQ(got.back().changeMask, s.mask);
      EXPECT_EQ(got.back().index, 1);
      seen = got.size();
    }
    // Also catches a worker that started on a step that should only have gathered.
    EXPECT_EQ(requests().size(), seen) << "a SET that ends early starts no worker";
  }
}

TEST_F(WanWifi, TheRequestCarriesOnlyTheChangedFieldsAndTheWorkerOwnsIt) {
  Wan2ConfigRow row{};
  row.entityId = 1;
  // Fills every byte with 0x5A so that any field leaking into the request would show. The entity
  // id is set again right after.
  std::memset(&row, 0x5A, sizeof row);  // everything not named must stay out of the request
  row.entityId = 1;
  for (int i = 0; i < 16; ++i) row.ipv6Address[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(wanSet(row, bit(5)), 0);
  Wan2ConfigRow second{};
  std::memset(&second, 0x6B, sizeof second);
  second.entityId = 1;
  second.lanDhcp = 0;
  std::strcpy(second.pppoeServiceName2, "svc-tail");
  // Attributes 9, 14 and 15 end the run started by the address, so this SET starts the single
  // worker.
  ASSERT_EQ(wanSet(second, bit(9) | bit(14) | bit(15)), 0);
  const auto got = waitForWanRequests(1);
  ASSERT_EQ(got.size(), 1u);
  const Wan2ConfigRequest &q = got[0];
  EXPECT_EQ(q.index, 1);
  // The three reserved bytes are zero.
  EXPECT_EQ(bytes(q.reserved, 3), std::string(3, '\0'));
  EXPECT_EQ(q.changeMask,
            WAN2_IPV6_ADDRESS | WAN2_IPV6_SEC_DNS | WAN2_PPPOE_SERVICE | WAN2_LAN_DHCP);
  Wan2ConfigRow expected{};
  for (int i = 0; i < 16; ++i) expected.ipv6Address[i] = static_cast<uint8_t>(i + 1);
  // The request carries the field's 17 bytes as given, so the 0x5A left in the last byte travels
  // too.
  expected.ipv6Address[16] = 0x5A;  // the field's 17 bytes travel as requested
  std::memset(expected.ipv6SecDns, 0x6B, sizeof expected.ipv6SecDns);
  std::memset(expected.pppoeServiceName2, 0, sizeof expected.pppoeServiceName2);
  // The whole field is copied, including the 0x6B bytes after "svc-tail" and its terminator. So
  // the memset above is fully overwritten, and the request holds the field exactly as it came.
  std::memcpy(expected.pppoeServiceName2, second.pppoeServiceName2,
              sizeof expected.pppoeServiceName2);
  expected.lanDhcp = 0;
  // Compares every byte of the row. Anything not named, the entity id included, must be zero.
  EXPECT_EQ(bytes(reinterpret_cast<const uint8_t *>(&q.row), sizeof q.row),
            bytes(reinterpret_cast<const uint8_t *>(&expected), sizeof expected))
      << "entity id zero, only the named fields filled";
  {
    std::lock_guard lock(gMu);
    // The thread that reached set_wan2_config is not the test thread.
    EXPECT_FALSE(pthread_equal(gWanThreads[0], pthread_self())) << "applied on a worker";
  }
}

TEST_F(WanWifi, WithoutAWorkerThreadTheRequestIsAppliedInPlace) {
  // Thread creation fails, and log level 2 is enough to print the in-place notice captured below.
  gFailThreads = true;
  gLogLevel = 2;
  Wan2ConfigRow row{};
  row.entityId = 1;
  row.ipVersion = 2;
  gwtest::Capture capture;
  ASSERT_EQ(wanSet(row, bit(4)), 0);
  EXPECT_EQ(capture.text(), "WANConfigData2: no worker thread, applying the request in place\n");
  // Read without waiting, since the request was applied before the SET returned.
  const auto got = requests();  // no waiting: it happened before the SET returned
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].changeMask, WAN2_IP_VERSION);
  {
    std::lock_guard lock(gMu);
    EXPECT_TRUE(pthread_equal(gWanThreads[0], pthread_self()));
  }
  std::vector<uint8_t> record(MIB_WAN_ROW_SIZE);
  // The store's WAN record already holds the new IP version when the SET returns.
  ASSERT_TRUE(mib_chain_get(MIB_WAN_CONNECTION_TBL, 0, record.data()));
  EXPECT_EQ(record[WAN_ROW_IP_VERSION], 2);
}

TEST_F(WanWifi, ProvisionedIpv6ReadsBackThroughGet) {
  // An address given as 32 hex digits after 0x, which the GET below must return unchanged.
  const std::string address = "0x20010db8000100000000000000000010";
  EXPECT_EQ(exec("create WANConfigData2 1\n"
                 "set WANConfigData2 1 IPv6Address=" +
                 address +
                 " IPv6Mask=0xffffffffffffffff0000000000000000\n"
                 "set WANConfigData2 1 IPv6Gateway=0x20010db8000100000000000000000001\n"
                 "set WANConfigData2 1 IPv6PriDNS=0x20010db8000000000000000000000053\n"
                 "set WANConfigData2 1 IPv6SecDNS=0x20010db8000000000000000000000054 LANDHCP=0 "
                 "PPPoESerName1=isp-service DHCPv6PrefixDeleagtion=1 AutoGetIPv6Addr=1\n"),
            "created WANConfigData2 0x0001\n"
            "set WANConfigData2 0x0001 IPv6Address IPv6Mask\n"
            "set WANConfigData2 0x0001 IPv6Gateway\n"
            "set WANConfigData2 0x0001 IPv6PriDNS\n"
            "set WANConfigData2 0x0001 IPv6SecDNS AutoGetIPv6Addr DHCPv6PrefixDeleagtion "
            "PPPoESerName1 LANDHCP\n"
            "avc WANConfigData2 0x0001 PPPoESerName1 LANDHCP\n");
  const auto got = waitForWanRequests(1);
  ASSERT_EQ(got.size(), 1u);
  // A single worker carried the whole gathered group. Its mask covers the IPv6 fields plus the
  // attributes named beside the secondary DNS.
  EXPECT_EQ(got[0].changeMask, 0x6FEu);
  // Forget what the daemon stored: the GET must come from the store's record.
  exec("store WANConfigData2 1 IPv6Address=0x00000000000000000000000000000000 LANDHCP=5");
  EXPECT_EQ(exec("get WANConfigData2 1 IPv6Address IPv6Mask IPv6Gateway IPv6PriDNS IPv6SecDNS "
                 "AutoGetIPv6Addr DHCPv6PrefixDeleagtion PPPoESerName1 LANDHCP"),
            "WANConfigData2 0x0001 IPv6Address=0x20010db8000100000000000000000010\n"
            "WANConfigData2 0x0001 IPv6Mask=0xffffffffffffffff0000000000000000\n"
            "WANConfigData2 0x0001 IPv6Gateway=0x20010db8000100000000000000000001\n"
            "WANConfigData2 0x0001 IPv6PriDNS=0x20010db8000000000000000000000053\n"
            "WANConfigData2 0x0001 IPv6SecDNS=0x20010db8000000000000000000000054\n"
            "WANConfigData2 0x0001 AutoGetIPv6Addr=1\n"
            "WANConfigData2 0x0001 DHCPv6PrefixDeleagtion=0x01\n"
            "WANConfigData2 0x0001 PPPoESerName1=\"isp-service\"\n"
            "WANConfigData2 0x0001 LANDHCP=0x00\n");
}

TEST_F(WanWifi, TheCallbackWithholdsChangeReportsWhileSuppressed) {
  // Looks up the plug-in's table callback by symbol. It returns 0 when it handles the call and 2
  // for a null row or null attribute set on SET or ADD.
  auto cb = wan.sym<int(MIB_TABLE_INDEX, void *, void *, MIB_ATTRS_SET *, MIB_OPERA_TYPE)>(
      "wan_cfg_data2_cb");
  ASSERT_NE(cb, nullptr);
  Wan2ConfigRow row{};
  row.entityId = 1;
  struct Case {
    bool suppressed;
    MIB_OPERA_TYPE op;
    MIB_ATTRS_SET after;
    Calls calls;
  } const cases[] = {
      {true, MIB_SET, 0, {"omci_is_notify_suppressed_by_circuitpack(0xff)", "MIB_ClearAttrSet()"}},
      {true, MIB_ADD, 0, {"omci_is_notify_suppressed_by_circuitpack(0xff)", "MIB_ClearAttrSet()"}},
      {false, MIB_SET, 0x88, {"omci_is_notify_suppressed_by_circuitpack(0xff)"}},
      {true, MIB_GET, 0x88, {}},
      {true, MIB_DEL, 0x88, {}},
  };
  for (const Case &c : cases) {
    exec(c.suppressed ? "suppress on" : "suppress off");
    // Discards the journal, including the "suppress" command, so each case compares only the
    // callback's own calls.
    calls();
    MIB_ATTRS_SET set = 0x88;
    EXPECT_EQ(cb(kWan, nullptr, &row, &set, c.op), 0);
    EXPECT_EQ(set, c.after) << c.op;
    EXPECT_EQ(calls(), c.calls) << c.op;
  }
  MIB_ATTRS_SET set = 0x88;
  // A null new row on SET, or a null set on ADD, returns 2.
  EXPECT_EQ(cb(kWan, nullptr, nullptr, &set, MIB_SET), 2);
  EXPECT_EQ(cb(kWan, nullptr, &row, nullptr, MIB_ADD), 2);
  // On GET the callback returns 0 even with both pointers null.
  EXPECT_EQ(cb(kWan, nullptr, nullptr, nullptr, MIB_GET), 0);
  // Through the daemon: a change report only while not suppressed.
  exec("suppress off");
  EXPECT_EQ(exec("create WANConfigData2 1\nset WANConfigData2 1 IPVersion=2"),
            "created WANConfigData2 0x0001\nset WANConfigData2 0x0001 IPVersion\n"
            "avc WANConfigData2 0x0001 IPVersion\n");
  exec("suppress on");
  EXPECT_EQ(exec("set WANConfigData2 1 IPVersion=3"), "set WANConfigData2 0x0001 IPVersion\n");
  // Both daemon SETs of IPVersion start workers. Waiting for them here means TearDown's count
  // starts after both have landed.
  waitForWanRequests(2);
}

TEST_F(WanWifi, WanDumpShowsAddressesAndStopsTextsAtTheirField) {
  exec("create WANConfigData2 0x0102");
  // 48 hex digits fill 24 bytes of the name with 'D'. The 25th byte is set to 'Z' below, leaving
  // the field with no terminator.
  exec(
      "store WANConfigData2 0x0102 ConnectionName1=0x" + std::string(48, '4') +
      " IPv6Address=0x20010db8000000000000000000000001 IPv6Mask=0xffffffffffffffff0000000000000000 "
      "IPVersion=2 DHCPv6PrefixDeleagtion=1 PPPoESerName2=svc LANDHCP=0");
  Wan2ConfigRow stored{};
  stored.entityId = 0x0102;
  ASSERT_EQ(MIB_Get(kWan, &stored, sizeof stored), MIB_OK);
  // With all 25 bytes used, the dump below must stop at the field's end and print 24 'D's then
  // 'Z'.
  stored.connectionName1[24] = 'Z';  // a full field, no terminator: ends at the field
  ASSERT_EQ(MIB_Set(kWan, &stored, sizeof stored), MIB_OK);
  gwtest::Capture capture;
  // The dump prints to the captured output, and the daemon's reply is empty.
  EXPECT_EQ(exec("dump WANConfigData2 0x0102"), "");
  EXPECT_EQ(capture.text(),
            "WANConfigData2\nEntityID: 0x102\nConnectionName1: " + std::string(24, 'D') +
                "Z\n"
                "ConnectionName2: \nIPVersion: 2\nIPv6Address: 2001:db8::1\n"
                "IPv6Mask: ffff:ffff:ffff:ffff::\nIPv6Gateway: ::\nIPv6PriDNS: ::\nIPv6SecDNS: ::\n"
                "AutoGetIPv6Addr: 1\nDHCPv6PrefixDeleagtion: 0x01\nAutoGetDNSAddr: 0x01\n"
                "PPPoESerName1: \nPPPoESerName2: svc\nLANDHCP: 0x00\n");
}

// ---- Wi-Fi SSID configuration: GET ----------------------------------------

TEST_F(WanWifi, SsidGetSplitsTheSsidAndKeyAndMapsTheCodes) {
  // A 32-character SSID is split 25 + 7 across the two name attributes. A 64-character key is
  // split 25 + 25 + 14 across the three key attributes.
  const std::string ssid32 = "ABCDEFGHIJKLMNOPQRSTUVWXY1234567";
  std::string key64;
  // The key cycles through a to z, so each of the three key parts has different content to
  // compare.
  for (int i = 0; i < 64; ++i) key64 += static_cast<char>('a' + i % 26);
  editWlan(1, [&](uint8_t *r) {  // entity id 2: the first radio's first VAP
    std::memcpy(r + WLAN_ROW_SSID, ssid32.data(), 32);
    std::memcpy(r + WLAN_ROW_KEY, key64.data(), 64);
    r[WLAN_ROW_BAND] = 11;
    r[WLAN_ROW_ENCRYPTION] = 5;
    r[WLAN_ROW_DISABLED] = 0;
    r[WLAN_ROW_HIDDEN] = 3;
  });
  uint8_t sgi = 0;
  // The guard interval is a single store value, not part of the WLAN record. Setting it to 0 reads
  // back as SGI 0.
  ASSERT_TRUE(mib_set(MIB_WLAN_GUARD_INTERVAL, &sgi));
  SsidConfigRow row{};
  row.entityId = 2;
  row.ssidMaxsta = 0x1234;
  // Attribute set 0xFFE includes the station limit (attribute 6), yet the pre-set 0x1234 comes
  // back unchanged.
  ASSERT_EQ(wifiGet(row, 0xFFE), 0);
  // 25 characters plus a terminator in a 26-byte field.
  EXPECT_EQ(bytes(reinterpret_cast<uint8_t *>(row.ssidName1), 26), ssid32.substr(0, 25) + '\0');
  EXPECT_EQ(bytes(reinterpret_cast<uint8_t *>(row.ssidName2), 8), "1234567" + std::string(1, '\0'));
  EXPECT_EQ(field(row.encryptKey1, 26), key64.substr(0, 25));
  EXPECT_EQ(field(row.encryptKey2, 26), key64.substr(25, 25));
  EXPECT_EQ(field(row.encryptKey3, 15), key64.substr(50, 14));
  EXPECT_EQ(row.encryptKey3[14], 0);
  EXPECT_EQ(row.ssidAdmin, 1);
  EXPECT_EQ(row.ssidBroadAdmin, 0);
  EXPECT_EQ(row.wlanStandard, 6);
  EXPECT_EQ(row.encryptMode, 3);
  EXPECT_EQ(row.sgi, 0);
  EXPECT_EQ(row.ssidMaxsta, 0x1234) << "the station limit is reported as stored";
  // One attribute fetch for the entity, then WLAN entry 1 for entity 2.
  EXPECT_EQ(calls(), (Calls{"MIB_GetAttrFromBuf(2, 1, 2)", "wlan_getEntry(1)"}));

  // A station limit alone still reads the record, and changes nothing.
  SsidConfigRow only = row;
  ASSERT_EQ(wifiGet(only, bit(6)), 0);
  EXPECT_EQ(std::memcmp(&only, &row, sizeof row), 0);
  EXPECT_EQ(calls(), (Calls{"MIB_GetAttrFromBuf(2, 1, 2)", "wlan_getEntry(1)"}));
}

TEST_F(WanWifi, SsidGetMapsBandsByRadioAndEncryptionModes) {
  // The expected WLAN standard depends on both the band code and the entity. For example, band 76
  // reads 12 at entity 5 but 0 at entity 3, and band 11 reads 6 at entity 2 but 0 at entity 7.
  struct Case {
    uint16_t id;
    uint8_t band, encryption;
    uint8_t standard, mode;
    // The stored SSID. A 26-character name leaves "Z" for SsidName2.
    const char *ssid;    // stored
    const char *second;  // SsidName2 read back
  } const cases[] = {
      {2, 11, 5, 6, 3, "ten-chars!", ""}, {5, 76, 9, 12, 9, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "Z"},
      {5, 3, 0, 0, 0, "x", ""},           {1, 8, 1, 3, 1, "", ""},
      {4, 10, 2, 5, 2, "", ""},           {3, 76, 3, 0, 2, "", ""},
      {6, 64, 4, 10, 3, "", ""},          {8, 72, 6, 11, 4, "", ""},
      {7, 11, 7, 0, 7, "", ""},
  };
  for (const Case &c : cases) {
    // Entity N is WLAN record N-1.
    editWlan(c.id - 1u, [&](uint8_t *r) {
      r[WLAN_ROW_BAND] = c.band;
      r[WLAN_ROW_ENCRYPTION] = c.encryption;
      // The 33 SSID bytes are cleared first, so a shorter name does not leave the previous case's
      // tail behind.
      std::memset(r + WLAN_ROW_SSID, 0, 33);
      std::memcpy(r + WLAN_ROW_SSID, c.ssid, std::strlen(c.ssid));
    });
    SsidConfigRow row{};
    row.entityId = c.id;
    // Pre-filled with 'q' so the check below shows that all 8 bytes of SsidName2 are rewritten.
    std::memset(row.ssidName2, 'q', sizeof row.ssidName2);
    ASSERT_EQ(wifiGet(row, bit(3) | bit(7) | bit(8)), 0);
    EXPECT_EQ(row.wlanStandard, c.standard) << c.id << " band " << int(c.band);
    EXPECT_EQ(row.encryptMode, c.mode) << c.id << " encryption " << int(c.encryption);
    EXPECT_EQ(bytes(reinterpret_cast<uint8_t *>(row.ssidName2), 8),
              std::string(c.second) + std::string(8 - std::strlen(c.second), '\0'));
  }
}

TEST_F(WanWifi, SsidGetAndSetRefuseAnIdWithNoWlanRecord) {
  // The store holds eight WLAN records, so only entities 1 to 8 are valid. Each id in the loop
  // below is refused.
  ASSERT_EQ(mib_chain_total(2000), 8u);
  for (uint16_t id : {uint16_t{0}, uint16_t{9}, uint16_t{0x0101}, uint16_t{0xFFFF}}) {
    SsidConfigRow row{};
    row.entityId = id;
    row.ssidMaxsta = 8;
    EXPECT_EQ(wifiGet(row, 0xFFE), 1) << id;
    EXPECT_EQ(wifiSet(row, 0xFFE), 1) << id;
  }
  // Refused requests run no command and reach no setter.
  for (const std::string &call : calls()) {
    EXPECT_EQ(call.find("system("), std::string::npos) << call;
    EXPECT_EQ(call.find("set_ssid_config("), std::string::npos) << call;
  }
  SsidConfigRow row{};
  row.entityId = 1;
  // Operation 2 is refused. DEL and ADD are accepted without any action.
  EXPECT_EQ(wifi.drvCfg("WIFIssidconfdataDrvCfg")(&row, &row, 2, 0), 1);
  EXPECT_EQ(wifi.drvCfg("WIFIssidconfdataDrvCfg")(&row, &row, MIB_DEL, 0), 0);
  EXPECT_EQ(wifi.drvCfg("WIFIssidconfdataDrvCfg")(&row, &row, MIB_ADD, 0), 0);
}

// ---- Wi-Fi SSID configuration: SET -----------------------------------------

TEST_F(WanWifi, AStationLimitGoesToItsInterfaceWithAPauseBetweenTheCommands) {
  // Each entity's station limit goes to the interface shown. Entity 7 is not exercised.
  struct Case {
    uint16_t id;
    const char *iface;
  } const cases[] = {{1, "wlan0"}, {2, "wlan0-vap0"}, {3, "wlan0-vap1"}, {4, "wlan0-vap2"},
                     {5, "wlan1"}, {6, "wlan1-vap0"}, {8, "wlan1-vap2"}};
  for (const Case &c : cases) {
    SsidConfigRow row{};
    row.entityId = c.id;
    row.ssidMaxsta = 16;
    // A value outside the attribute set. The change mask 0x80 below shows that only the station
    // limit was requested.
    row.ssidAdmin = 7;  // not in the set: not in the request either
    calls();
    ASSERT_EQ(wifiSet(row, bit(6)), 0);
    const std::string iface = c.iface;
    // The order is fixed: fetch, read the entry, set the limit, pause one second, bounce the
    // interface, then record the request.
    EXPECT_EQ(calls(), (Calls{"MIB_GetAttrFromBuf(2, 1, 2)",
                              "wlan_getEntry(" + std::to_string(c.id - 1) + ")",
                              "system(iwpriv " + iface + " set_mib stanum=16)", "sleep(1)",
                              "system(ifconfig " + iface + " down up)",
                              "set_ssid_config(" + std::to_string(c.id) + ", 0x80)"}))
        << c.id;
  }
  std::vector<uint8_t> record(MIB_WLAN_ROW_SIZE);
  ASSERT_TRUE(mib_chain_get(2000, 2, record.data()));
  uint16_t limit = 0;
  // Copied out with memcpy, so the two-byte limit is read without assuming alignment. Index 2 is
  // entity 3, the last entity looped over that lies on the first radio.
  std::memcpy(&limit, &record[WLAN_ROW_MAX_STA], 2);
  EXPECT_EQ(limit, 16);
  EXPECT_EQ(record[WLAN_ROW_DISABLED], 1) << "entity 3 stays disabled";
  // The largest limit is still numbers only.
  SsidConfigRow row{};
  row.entityId = 1;
  row.ssidMaxsta = 0xFFFF;
  calls();
  ASSERT_EQ(wifiSet(row, bit(6)), 0);
  // The third call is the iwpriv command. 0xFFFF is printed as the decimal 65535.
  EXPECT_EQ(calls().at(2), "system(iwpriv wlan0 set_mib stanum=65535)");
}

TEST_F(WanWifi, SsidSetPassesTheRequestedValuesAsTheyCame) {
  // Requests are recorded as set_ssid_config saw them, through the store.
  editWlan(2, [](uint8_t *r) {
    std::memset(r + WLAN_ROW_SSID, 0, 33);
    std::strcpy(reinterpret_cast<char *>(r + WLAN_ROW_SSID), "GW-DEV-2G-2");
    r[WLAN_ROW_ENCRYPTION] = 0;
  });
  SsidConfigRow row{};
  row.entityId = 3;
  // 0x77 fills every field not set explicitly. The entity id is restored afterwards.
  std::memset(&row, 0x77, sizeof row);
  row.entityId = 3;
  std::strcpy(row.ssidName2, "tail");
  row.encryptMode = 3;
  // Names SsidName2 and Encryptmode. The journaled mask 0x9 shows just those two.
  ASSERT_EQ(wifiSet(row, bit(3) | bit(8)), 0);
  EXPECT_EQ(calls().back(), "set_ssid_config(3, 0x9)");
  std::vector<uint8_t> record(MIB_WLAN_ROW_SIZE);
  ASSERT_TRUE(mib_chain_get(2000, 2, record.data()));
  // Read as a C string, the record still ends after the 11-character name. SsidName2's "tail" sits
  // past that terminator.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&record[WLAN_ROW_SSID])), "GW-DEV-2G-2")
      << "a tail behind a short name stays out of sight";
  // OMCI encryption mode 3 is stored as 4, and the GET below maps it back to 3.
  EXPECT_EQ(record[WLAN_ROW_ENCRYPTION], 4) << "OMCI mode 3 in the record's code";
  SsidConfigRow back{};
  back.entityId = 3;
  ASSERT_EQ(wifiGet(back, bit(8)), 0);
  EXPECT_EQ(back.encryptMode, 3);

  // Every attribute at once: the mask and the values, with no translation.
  SsidConfigRow all{};
  all.entityId = 5;
  std::strcpy(all.ssidName1, "ABCDEFGHIJKLMNOPQRSTUVWXY");
  std::strcpy(all.ssidName2, "1234567");
  all.ssidAdmin = 1;
  all.ssidBroadAdmin = 0;
  all.ssidMaxsta = 20;
  all.wlanStandard = 9;
  all.encryptMode = 2;
  std::strcpy(all.encryptKey1, "k");
  all.sgi = 0;
  calls();
  // Every attribute from 2 to 12. The journaled mask 0x3ff and the values read back show they were
  // passed as given.
  ASSERT_EQ(wifiSet(all, 0xFFE), 0);
  EXPECT_EQ(calls().back(), "set_ssid_config(5, 0x3ff)");
  SsidConfigRow read{};
  read.entityId = 5;
  ASSERT_EQ(wifiGet(read, 0xFFE), 0);
  EXPECT_EQ(field(read.ssidName1, 26) + field(read.ssidName2, 8),
            "ABCDEFGHIJKLMNOPQRSTUVWXY1234567");
  EXPECT_EQ(read.ssidAdmin, 1);
  EXPECT_EQ(read.ssidBroadAdmin, 0);
  EXPECT_EQ(read.wlanStandard, 9);
  EXPECT_EQ(read.encryptMode, 2);
  EXPECT_EQ(field(read.encryptKey1, 26), "k");
  EXPECT_EQ(field(read.encryptKey2, 26), "");
  EXPECT_EQ(read.sgi, 0);
}

TEST_F(WanWifi, SsidKeyAndStationLimitEndToEndWithTheKeyNeverShown) {
  // key1 fills all 25 bytes of Encryptkey1, and key2 continues in Encryptkey2. The store keeps
  // them joined as one key.
  const std::string key1(25, 'S'), key2 = "ecretPart2";
  // Log level 9 turns on every trace, so any printing of a key value would be caught.
  gLogLevel = 9;  // every trace and error
  gwtest::Capture capture;
  const std::string out = exec(
      "create WIFIssidconfdata 1\n"
      "set WIFIssidconfdata 1 SsidName1=home-office\n"
      "set WIFIssidconfdata 1 Encryptkey1=" +
      key1 +
      "\n"
      "set WIFIssidconfdata 1 Encryptkey2=" +
      key2 +
      " Encryptmode=3\n"
      "set WIFIssidconfdata 1 SsidMaxsta=12\n"
      "get WIFIssidconfdata 1 SsidName1 SsidName2 Encryptkey1 Encryptkey2 Encryptkey3 Encryptmode "
      "SsidMaxsta\n"
      "dump WIFIssidconfdata 1\n");
  const std::string printed = capture.text();
  // SsidName1 is a hex attribute, so it reads back as raw bytes padded with zeros. The key
  // attributes read as ********.
  EXPECT_EQ(
      out,
      "created WIFIssidconfdata 0x0001\n"
      "set WIFIssidconfdata 0x0001 SsidName1\n"
      "set WIFIssidconfdata 0x0001 Encryptkey1\navc WIFIssidconfdata 0x0001 Encryptkey1\n"
      "set WIFIssidconfdata 0x0001 Encryptmode Encryptkey2\n"
      "avc WIFIssidconfdata 0x0001 Encryptmode Encryptkey2\n"
      "set WIFIssidconfdata 0x0001 SsidMaxsta\navc WIFIssidconfdata 0x0001 SsidMaxsta\n"
      "WIFIssidconfdata 0x0001 SsidName1=0x686f6d652d6f66666963650000000000000000000000000000\n"
      "WIFIssidconfdata 0x0001 SsidName2=\"\"\n"
      "WIFIssidconfdata 0x0001 SsidMaxsta=0x000c\n"
      "WIFIssidconfdata 0x0001 Encryptmode=0x03\n"
      "WIFIssidconfdata 0x0001 Encryptkey1=********\n"
      "WIFIssidconfdata 0x0001 Encryptkey2=********\n"
      "WIFIssidconfdata 0x0001 Encryptkey3=********\n");
  EXPECT_EQ(printed,
            "Start WIFIssidconfdataDrvCfg...\nWIFIssidconfdata --> ADD\n"
            "Start WIFIssidconfdataDrvCfg...\nWIFIssidconfdata --> SET\n"
            "Start WIFIssidconfdataDrvCfg...\nWIFIssidconfdata --> SET\n"
            "Start WIFIssidconfdataDrvCfg...\nWIFIssidconfdata --> SET\n"
            "Start WIFIssidconfdataDrvCfg...\nWIFIssidconfdata --> SET\n"
            "Start WIFIssidconfdataDrvCfg...\n"
            "WIFIssidconfdata\nEntityID: 0x01\nSsidName1: home-office\nSsidName2: \n"
            "SsidAdmin: 0x01\nSsidBroadAdmin: 0x01\nSsidMaxsta: 0x0c\nWLANStandard: 0x00\n"
            "Encryptmode: 0x03\nEncryptkey1: ********\nEncryptkey2: ********\n"
            "Encryptkey3: ********\nSGI: 0x01\n");
  // The key must appear in none of the daemon replies, the printed traces or the host journal.
  // "SSSSS" matches any five consecutive bytes of key1.
  for (const std::string &text : {out, printed, std::string(host_journal_text())}) {
    EXPECT_EQ(text.find("SSSSS"), std::string::npos) << text;
    EXPECT_EQ(text.find("ecretPart"), std::string::npos) << text;
  }
  // The OLT's row holds the key, and the store has it whole.
  SsidConfigRow row{};
  row.entityId = 1;
  ASSERT_EQ(MIB_Get(kWifi, &row, sizeof row), MIB_OK);
  // The OLT's row keeps both key parts, so masking happens only in what is shown.
  EXPECT_EQ(field(row.encryptKey1, 26) + field(row.encryptKey2, 26), key1 + key2);
  std::vector<uint8_t> record(MIB_WLAN_ROW_SIZE);
  ASSERT_TRUE(mib_chain_get(2000, 0, record.data()));
  // The WLAN record stores both parts as one terminated key.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&record[WLAN_ROW_KEY])), key1 + key2);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&record[WLAN_ROW_SSID])), "home-office");
}

TEST_F(WanWifi, TracesFollowTheLogLevel) {
  // One plug-in and operation, with the text expected at log level 4. At level 3 nothing is
  // printed.
  struct Case {
    bool wanTable;
    MIB_OPERA_TYPE op;
    const char *at4;
  } const cases[] = {
      {true, MIB_GET, "Start WANConfigData2DrvCfg...\nWANConfigData2 --> GET\n"},
      {true, MIB_SET, "Start WANConfigData2DrvCfg...\nWANConfigData2 --> SET\n"},
      {true, MIB_DEL, "Start WANConfigData2DrvCfg...\nWANConfigData2 --> DEL\n"},
      {true, MIB_ADD, "Start WANConfigData2DrvCfg...\nWANConfigData2 --> ADD\n"},
      {true, 2, "Start WANConfigData2DrvCfg...\n"},
      {false, MIB_GET, "Start WIFIssidconfdataDrvCfg...\n"},
      {false, MIB_SET, "Start WIFIssidconfdataDrvCfg...\nWIFIssidconfdata --> SET\n"},
      {false, MIB_DEL, "Start WIFIssidconfdataDrvCfg...\nWIFIssidconfdata --> DEL\n"},
      {false, MIB_ADD, "Start WIFIssidconfdataDrvCfg...\nWIFIssidconfdata --> ADD\n"},
      {false, 2, "Start WIFIssidconfdataDrvCfg...\n"},
  };
  // A Wi-Fi GET prints only the start line. Operation 2 prints the start line and returns 1.
  for (const Case &c : cases) {
    for (int32_t level : {3, 4}) {
      gLogLevel = level;
      // 192 bytes is large enough for either row. Entity id 1 is copied into the first two bytes
      // in host byte order.
      uint8_t oldRow[192] = {}, newRow[192] = {};
      const uint16_t id = 1;
      std::memcpy(oldRow, &id, 2);
      std::memcpy(newRow, &id, 2);
      gwtest::Capture capture;
      // Attribute 4 is IPVersion for WAN, which starts a WAN request on its own, and SsidAdmin for
      // Wi-Fi.
      const int rc = c.wanTable
                         ? wan.drvCfg("WANConfigData2DrvCfg")(oldRow, newRow, c.op, bit(4))
                         : wifi.drvCfg("WIFIssidconfdataDrvCfg")(oldRow, newRow, c.op, bit(4));
      EXPECT_EQ(capture.text(), level == 4 ? c.at4 : "") << c.wanTable << " op " << c.op;
      EXPECT_EQ(rc, c.op == 2 ? 1 : 0) << c.wanTable << " op " << c.op;
    }
  }
  // The WAN SET at levels 3 and 4 each produced one request. Waiting for both means TearDown's
  // count starts after they have landed.
  waitForWanRequests(2);
}

}  // namespace
