// Golden messages: every message the agent builds, compared with its exact
// JSON text, from a store set up as a gateway would hold it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "agent.h"
#include "catalogue.h"
#include "get_response.h"
#include "harness.h"
#include "inform.h"
#include "json_qorbe.h"
#include "mib.h"
#include "route_table.h"
#include "run.h"
#include "virtual_clock.h"

namespace {

using namespace qtest;

constexpr int64_t kNow = 1700000000;  // 2023-11-14 22:13:20 UTC

// Writes out and releases in one step, so each assertion consumes what a builder returned. A null
// result becomes "(none)", so a missing message fails as a readable mismatch.
std::string take(json_object *o) {
  std::string s = o ? qorbe::jsonText(o) : "(none)";
  json_object_put(o);
  return s;
}

class Messages : public ::testing::Test {
 protected:
  // The suite's clock is fixed at kNow. So every message's time stamp and "ID" equal kNow, which
  // the expected texts pass to inform0 and deviceInfo.
  static void SetUpTestSuite() { inUtcFrom(kNow, 1000); }

  // prepareGateway resets the store before each test, so changes such as MIB_PON_MODE or location
  // A do not leak into the next test.
  void SetUp() override { prepareGateway(); }
};

// The report flag picks the parameter list: A for location A, B for location B, and list 0 for the
// app timeout.
TEST_F(Messages, Inform0CarriesTheListOfItsReportFlag) {
  EXPECT_EQ(take(createInform0JsonObject(REPORT_FLAG_LOCATION_A)),
            inform0(deviceInfo(kLocationA, kNow), kNow));
  EXPECT_EQ(take(createInform0JsonObject(REPORT_FLAG_LOCATION_B)),
            inform0(deviceInfo(kLocationB, kNow), kNow));
  EXPECT_EQ(take(createInform0JsonObject(REPORT_FLAG_APP_TIMEOUT)),
            inform0(deviceInfo(kLocation0, kNow), kNow));
  // System up: list A while location A is set, otherwise list B, set or not.
  EXPECT_EQ(take(createInform0JsonObject(REPORT_FLAG_SYSTEM_UP)),
            inform0(deviceInfo(kLocationA, kNow), kNow));
  // From here location A is unset, so system up and the unknown flag 77 both fall back to list B.
  setI32(MIB_QORBE_A_LOCATION_OK, 0);
  EXPECT_EQ(take(createInform0JsonObject(REPORT_FLAG_SYSTEM_UP)),
            inform0(deviceInfo(kLocationB, kNow), kNow));
  EXPECT_EQ(take(createInform0JsonObject(77)), inform0(deviceInfo(kLocationB, kNow), kNow));
}

// The periodic inform body is a one-element array holding the stored identity, with no parameters.
TEST_F(Messages, PeriodicInformIsTheUuidAlone) {
  EXPECT_EQ(take(createUuidJsonArray()), std::string("[ \"") + kUuid + "\" ]");
}

// The expected text is the default deviceInfo with single fields swapped. PON mode 1 reports GPON,
// a 16-character firmware version appears whole, and a short serial passes unchanged.
TEST_F(Messages, ParametersFollowTheStore) {
  setText(MIB_QORBE_REG_ID, "REG-42");
  setI32(MIB_PON_MODE, 1);
  setText(mib::kHostFirmwareVersion, "0123456789abcdef");  // 16: sent whole
  setText(MIB_DEVICE_SERIAL_NUMBER, "SHORT");
  std::string want = deviceInfo(kLocationA, kNow, "REG-42");
  // Each searched text must occur in want. If find returns npos, replace throws std::out_of_range,
  // which fails loudly instead of comparing the wrong text.
  auto replace = [&want](const std::string &from, const std::string &to) {
    want.replace(want.find(from), from.size(), to);
  };
  replace("\"EPON\"", "\"GPON\"");
  replace("\".3-20231114-abcd\"", "\"0123456789abcdef\"");
  replace("\"0123456789ABCDEF\"", "\"SHORT\"");
  EXPECT_EQ(take(createInform0JsonObject(REPORT_FLAG_LOCATION_A)), inform0(want, kNow));

  // Modes 0, 3 and -1 all fall to "OTHER".
  for (int32_t mode : {0, 3, -1}) {
    setI32(MIB_PON_MODE, mode);
    json_object *p = json_object_new_object();
    addInformParam(p, "Uplink");
    EXPECT_EQ(take(p), R"({ "Uplink": "OTHER" })") << mode;
  }
}

// Two is added to the six bytes as one 48-bit number. So ...4D:FE becomes ...4E:00, 2B:FF:FF:FF
// becomes 2C:00:00:01, and all-FF wraps to 000000000001.
TEST_F(Messages, WanMacIsBasePlusTwoWithCarry) {
  struct Case {
    unsigned char mac[6];
    const char *want;
  } cases[] = {
      {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "001A2B3C4D60"},
      {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFD}, "001A2B3C4DFF"},
      {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFE}, "001A2B3C4E00"},
      {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFF}, "001A2B3C4E01"},
      {{0x00, 0x1A, 0x2B, 0xFF, 0xFF, 0xFF}, "001A2C000001"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "000000000001"},
  };
  for (const Case &c : cases) {
    // Twelve hexadecimal digits plus the terminator.
    char out[13];
    qorbe::wanMacText(c.mac, out);
    EXPECT_STREQ(out, c.want);
  }
}

// The part before the last dot is not checked, so "X.GISInfoB" selects the section. Status reads
// set or unset from each location flag. The ID passes through even when negative. An unknown or
// null path gives a null parameter and echoes the path, which is empty for null.
TEST_F(Messages, GetResponseSections) {
  EXPECT_EQ(take(creatJsonResponseObject("QORBE.DeviceInfo", 7)),
            getResponse(7, "QORBE.DeviceInfo",
                        "{ \"QORBE\": { \"DeviceInfo\": " + deviceInfo(kLocationA, kNow) + " } }"));
  EXPECT_EQ(take(creatJsonResponseObject("QORBE.GISInfoA", 8)),
            getResponse(8, "QORBE.GISInfoA",
                        R"({ "QORBE": { "GISInfoA": { "Status": "set", )" + kLocationA + " } } }"));
  EXPECT_EQ(
      take(creatJsonResponseObject("X.GISInfoB", 9)),
      getResponse(9, "X.GISInfoB",
                  R"({ "QORBE": { "GISInfoB": { "Status": "unset", )" + kLocationB + " } } }"));
  EXPECT_EQ(
      take(creatJsonResponseObject("QORBE.Counter", -4)),
      getResponse(
          -4, "QORBE.Counter",
          R"({ "QORBE": { "Counter": { "SuccessTask": 1, "FailTask": 2, )"
          R"("FailInform": 3, "SuccessInform": 4, "FailResult": 5, "SuccessResult": 6 } } })"));
  EXPECT_EQ(take(creatJsonResponseObject("QORBE.Nothing", 3)),
            getResponse(3, "QORBE.Nothing", "null"));
  EXPECT_EQ(take(creatJsonResponseObject(nullptr, 0)), getResponse(0, "", "null"));
  // The path is matched case-sensitively and echoed as received.
  EXPECT_EQ(take(creatJsonResponseObject("qorbe.counter \"x\"", 1)),
            getResponse(1, R"(qorbe.counter \"x\")", "null"));
}

// An empty longitude and a latitude carrying an extra member both become null. Re-parsing the
// whole text shows the output is still one valid document. An unknown path builds no object at
// all.
TEST_F(Messages, UnreadableOrOddLocationValues) {
  // A location text that is no number keeps the message valid JSON.
  setText(MIB_QORBE_A_LONGITUDE, "");
  setText(MIB_QORBE_A_LATITUDE, "39.9, \"x\": 1");
  json_object *p = createObjectPathParams("QORBE.GISInfoA");
  std::string text = take(p);
  EXPECT_NE(text.find(R"("Long": null, "Lat": null, "Altitudes": -5)"), std::string::npos) << text;
  json_object *back = json_object_from_buf(text.c_str());
  EXPECT_NE(back, nullptr);
  json_object_put(back);
  EXPECT_EQ(createObjectPathParams("QORBE.Unknown"), nullptr);
}

// A WAN row as the store hands it out: numbers in the processor's order,
// addresses in network order.
struct Row {
  // The bytes start at zero, so any field not written below reads as zero.
  unsigned char bytes[MIB_WAN_ROW_SIZE] = {};
  Row(uint32_t ifIndex, uint8_t mode, uint8_t addrMode, const char *ip, const char *mask,
      int32_t mtu) {
    std::memcpy(bytes + 0, &ifIndex, 4);
    bytes[20] = mode;
    bytes[185] = addrMode;
    // A null address leaves its field zero. The dynamic row relies on this and is reported with
    // the address the kernel holds for eth1.
    if (ip) inet_pton(AF_INET, ip, bytes + 187);
    if (mask) inet_pton(AF_INET, mask, bytes + 201);
    std::memcpy(bytes + 196, &mtu, 4);
  }
  // Returns the row so that a call on a temporary can be chained, as the ppp row does.
  Row &dns(const char *d1, const char *d2) {
    inet_pton(AF_INET, d1, bytes + 212);
    inet_pton(AF_INET, d2, bytes + 216);
    return *this;
  }
};

// Splits on single spaces, with no quoting, and runs ip without a shell. ASSERT_EQ here only
// leaves this helper, so the calling test goes on after a failure.
void ip(const std::string &args) {
  std::vector<std::string> argv = {"/usr/sbin/ip"};
  size_t pos = 0;
  while (pos < args.size()) {
    size_t end = args.find(' ', pos);
    if (end == std::string::npos) end = args.size();
    argv.push_back(args.substr(pos, end - pos));
    pos = end + 1;
  }
  gwtest::Ran r = gwtest::run(argv);
  ASSERT_EQ(r.status, 0) << args << ": " << r.err;
}

// Deleting index 0 until the count reaches zero empties the table, however many rows
// prepareGateway put there.
void clearWanRows() {
  while (mib_chain_total(MIB_WAN_CONNECTION_TBL) > 0) mib_chain_delete(MIB_WAN_CONNECTION_TBL, 0);
}

// The dynamic row takes its address and mask from the kernel. The fixed row keeps its stored ones
// and takes name and MAC from eth2. The ppp row gets empty address and MAC, a RemoteIP field and a
// /32 mask, and it supplies the DNS pair. The row whose index names no interface comes out with
// empty texts.
TEST_F(Messages, InterfaceReportFromWanRowsAndTheKernelRoutes) {
  // The test runs in a network namespace of its own: build the uplink there.
  ip("link add eth1 type veth peer name eth2");
  ip("link set eth1 address 00:1a:2b:3c:4d:5f");
  ip("link set eth2 address 00:1a:2b:3c:4d:60");
  ip("addr add 192.168.1.10/24 dev eth1");
  ip("link set eth1 up");
  ip("link set eth2 up");
  ip("route add default via 192.168.1.1 dev eth1 metric 5");
  uint32_t eth1 = if_nametoindex("eth1"), eth2 = if_nametoindex("eth2");
  ASSERT_NE(eth1, 0u);

  clearWanRows();
  Row dynamic(eth1, 1, 1, nullptr, nullptr, 1500);
  Row fixed(eth2, 1, 0, "10.0.0.2", "255.255.255.252", 1492);
  Row ppp = Row(eth2, 2, 0, "10.9.9.9", "255.0.0.0", 1480).dns("192.0.2.53", "192.0.2.54");
  Row gone(9999, 1, 1, nullptr, nullptr, 0);
  for (Row *r : {&dynamic, &fixed, &ppp, &gone})
    ASSERT_TRUE(mib_chain_add(MIB_WAN_CONNECTION_TBL, r->bytes));

  std::string want =
      R"({ "QORBE": { "Interface": { "InterfaceTable": [ )"
      R"({ "Name": "eth1", "PhyAddr": "00:1a:2b:3c:4d:5f", "LocalIP": "192.168.1.10", "Mask": "255.255.255.0", "MTU": 1500 }, )"
      R"({ "Name": "eth2", "PhyAddr": "00:1a:2b:3c:4d:60", "LocalIP": "10.0.0.2", "Mask": "255.255.255.252", "MTU": 1492 }, )"
      R"({ "Name": "eth2", "PhyAddr": "", "LocalIP": "", "RemoteIP": "", "Mask": "255.255.255.255", "MTU": 1480 }, )"
      R"({ "Name": "", "PhyAddr": "", "LocalIP": "", "Mask": "", "MTU": 0 } ], )"
      R"("RouteTable": [ )"
      R"({ "Dest": "default", "Gateway": "192.168.1.1", "Mask": "0.0.0.0", "Flags": "UG", "Metric": 5, "Iface": "eth1" }, )"
      R"({ "Dest": "192.168.1.0", "Gateway": "*", "Mask": "255.255.255.0", "Flags": "U", "Metric": 0, "Iface": "eth1" } ], )"
      R"("DNS1": "192.0.2.53", "DNS2": "192.0.2.54" } } })";
  // The same section text appears alone and wrapped in a GetResponse, so the two builders share
  // it.
  EXPECT_EQ(take(createObjectPathParams("QORBE.Interface")), want);
  EXPECT_EQ(take(creatJsonResponseObject("QORBE.Interface", 11)),
            getResponse(11, "QORBE.Interface", want));
}

// With no rows, the tables are empty arrays and the DNS fields are empty strings rather than
// missing. A bare "Interface" path also selects the section.
TEST_F(Messages, InterfaceReportWithoutWanRows) {
  clearWanRows();
  // Only loopback is up in this namespace: the main table holds no route.
  EXPECT_EQ(
      take(createObjectPathParams("Interface")),
      R"({ "QORBE": { "Interface": { "InterfaceTable": [ ], "RouteTable": [ ], "DNS1": "", "DNS2": "" } } })");
}

// A file without the header line, a header followed by junk, or a missing file each leave an empty
// RouteTable rather than a partial one.
TEST_F(Messages, RouteFileProblemsLeaveAnEmptyTable) {
  struct Case {
    const char *name, *content;
  } cases[] = {
      {"/tmp/route-noheader", "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"},
      {"/tmp/route-junk",
       "Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT\n\x01\x02\n\n"},
      {"/tmp/route-missing", nullptr},
  };
  for (const Case &c : cases) {
    // The missing case writes no file, so the read must cope with a path that does not exist.
    if (c.content) std::ofstream(c.name) << c.content;
    json_object *section = json_object_new_object();
    qorbe::addRouteTableFrom(section, c.name);
    EXPECT_EQ(take(section), R"({ "RouteTable": [ ] })") << c.name;
  }
}

}  // namespace
