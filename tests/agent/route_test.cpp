// The routing-table parser on fixture texts written the way the kernel of
// the host at hand writes them (its byte order), so the same expectations
// hold on the big-endian target.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "route_table.h"

namespace {

using qorbe::route::parse;

// An address as /proc/net/route prints it: the 32-bit value whose bytes in
// memory are the address in network order, in hexadecimal.
std::string kernelHex(const char *dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  uint32_t v;
  std::memcpy(&v, &a, 4);
  char out[9];
  std::snprintf(out, sizeof out, "%08X", v);
  return out;
}

// The header row as the kernel writes it, including the space after Gateway and the double tab
// after Mask.
const std::string kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// One route row in header order, with RefCnt, Use, MTU, Window and IRTT fixed at 0.
std::string line(const char *iface, const char *dest, const char *gw, const char *flags,
                 const char *metric, const char *mask) {
  return std::string(iface) + "\t" + kernelHex(dest) + "\t" + kernelHex(gw) + "\t" + flags +
         "\t0\t0\t" + metric + "\t" + kernelHex(mask) + "\t0\t0\t0\n";
}

TEST(RouteTable, AddressesFollowTheHostByteOrder) {
  // The value the host prints for 192.168.1.1 differs between byte orders,
  // and its dotted form must not.
  uint32_t v = std::stoul(kernelHex("192.168.1.1"), nullptr, 16);
  // Parsing the printed text back through stoul recovers the host-order integer, which dotted must
  // turn back into the same address.
  EXPECT_EQ(qorbe::route::dotted(v), "192.168.1.1");
  EXPECT_EQ(qorbe::route::dotted(std::stoul(kernelHex("10.0.255.254"), nullptr, 16)),
            "10.0.255.254");
}

TEST(RouteTable, TakesUpRoutesInOrder) {
  // Flags 0003 set the up and gateway bits, 0005 up and host; the eth2 row has flags 0000, so
  // without the up bit it is left out and the ppp0 row becomes the third route.
  std::string text = kHeader + line("eth1", "0.0.0.0", "192.168.1.1", "0003", "0", "0.0.0.0") +
                     line("eth1", "192.168.1.0", "0.0.0.0", "0001", "100", "255.255.255.0") +
                     line("eth2", "10.0.0.0", "0.0.0.0", "0000", "0", "255.0.0.0") +  // down
                     line("ppp0", "10.9.8.7", "0.0.0.0", "0005", "7", "255.255.255.255");
  qorbe::route::Table t = parse(text);
  ASSERT_TRUE(t.headerOk);
  ASSERT_EQ(t.routes.size(), 3u);
  EXPECT_EQ(t.routes[0].iface, "eth1");
  EXPECT_EQ(t.routes[0].dest, 0u);
  EXPECT_EQ(qorbe::route::dotted(t.routes[0].gateway), "192.168.1.1");
  EXPECT_EQ(qorbe::route::flagLetters(t.routes[0].flags), "UG");
  EXPECT_EQ(t.routes[1].metric, 100);
  EXPECT_EQ(qorbe::route::dotted(t.routes[1].mask), "255.255.255.0");
  EXPECT_EQ(t.routes[1].gateway, 0u);
  EXPECT_EQ(qorbe::route::flagLetters(t.routes[2].flags), "UH");
}

TEST(RouteTable, FlagLettersInTheirFixedOrder) {
  struct Case {
    uint32_t flags;
    const char *letters;
  } cases[] = {
      {0x0001, "U"},
      {0x003F, "UGHRDM"},
      {0x01C0 | 1, "Uuwi"},
      {0x0400 | 1, "Un"},
      {(1u << 16) | (1u << 17) | (1u << 18) | 1, "Udac"},
      {(1u << 21) | (1u << 22) | (1u << 24) | (1u << 25) | (1u << 26) | (1u << 31) | 1, "Uoecfpl"},
      {(1u << 9) | (1u << 11) | 1, "U"},  // bits without a letter
  };
  // Each case sets bit 0 so the route is up; the letters follow bit order, so 0x003F, bits 0 to 5,
  // gives UGHRDM.
  for (const Case &c : cases) EXPECT_EQ(qorbe::route::flagLetters(c.flags), c.letters) << c.flags;
}

// The header joins Iface and Extra with "|" and adds an unknown Extra column, so each row carries
// one extra field, junk, that the parser must pass over while finding Destination and Metric by
// name.
TEST(RouteTable, HeaderDecidesWhereColumnsAre) {
  // Columns found by name, others passed over, "|" also separates names.
  std::string text =
      "Iface|Extra Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT\n"
      "eth0 junk " +
      kernelHex("10.1.0.0") + " 00000000 0001 0 0 3 " + kernelHex("255.255.0.0") + " 0 0 0\n";
  qorbe::route::Table t = parse(text);
  ASSERT_TRUE(t.headerOk);
  ASSERT_EQ(t.routes.size(), 1u);
  EXPECT_EQ(qorbe::route::dotted(t.routes[0].dest), "10.1.0.0");
  EXPECT_EQ(t.routes[0].metric, 3);
}

TEST(RouteTable, BrokenHeadersGiveNoRoutes) {
  // missing holds the column the parser reports: in the out-of-order case Destination is found
  // past Gateway and Gateway is the one reported, and matching is case-sensitive, so "iface"
  // leaves Iface missing.
  struct Case {
    const char *name;
    std::string text;
    const char *missing;
  } cases[] = {
      {"empty file", "", "Iface"},
      {"no header, routes only", line("eth0", "0.0.0.0", "1.2.3.4", "0003", "0", "0.0.0.0"),
       "Iface"},
      {"column missing", "Iface Destination Gateway Flags RefCnt Use Metric Mask MTU IRTT\n",
       "Window"},
      {"columns out of order",
       "Iface Gateway Destination Flags RefCnt Use Metric Mask MTU Window IRTT\n", "Gateway"},
      {"names differ in case",
       "iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT\n", "Iface"},
  };
  for (const Case &c : cases) {
    qorbe::route::Table t = parse(c.text);
    EXPECT_FALSE(t.headerOk) << c.name;
    EXPECT_STREQ(t.missing, c.missing) << c.name;
    EXPECT_TRUE(t.routes.empty()) << c.name;
  }
}

TEST(RouteTable, JunkLinesAreSkipped) {
  std::string good = line("eth0", "0.0.0.0", "10.0.0.1", "0003", "0", "0.0.0.0");
  // Only two lines are kept: the one lacking IRTT, whose ten fields suffice, and good; the blank
  // line, garbage, a non-hex or nine-digit address, a nine-field row, a non-numeric metric, the
  // 5000-character line and the seven-field last line are all dropped.
  std::string text =
      kHeader + "\n" + "garbage\n" + "eth0 zzzzzzzz 00000000 0001 0 0 0 00000000 0 0 0\n" +
      "eth0 00000000 00000000 0001 0 0 0 00000000 0 0\n" +     // no IRTT: still ten fields
      "eth0 00000000 00000000 0001 0 0 0 00000000 0\n" +       // nine: skipped
      "eth0 123456789 00000000 0001 0 0 0 00000000 0 0 0\n" +  // 9 hex digits
      "eth0 00000000 00000000 0001 0 0 x 00000000 0 0 0\n" + std::string(5000, 'a') + "\n" + good +
      "last line without newline 1 2 3";
  qorbe::route::Table t = parse(text);
  ASSERT_TRUE(t.headerOk);
  ASSERT_EQ(t.routes.size(), 2u);
  EXPECT_EQ(t.routes[0].gateway, 0u);
  EXPECT_EQ(qorbe::route::dotted(t.routes[1].gateway), "10.0.0.1");
}

TEST(RouteTable, LongInterfaceNamesAreCut) {
  std::string text =
      kHeader + "abcdefghijklmnopqrstuvwxyz 00000000 00000000 0001 0 0 0 00000000 0 0 0\n";
  qorbe::route::Table t = parse(text);
  ASSERT_EQ(t.routes.size(), 1u);
  // The 26-letter name is kept to its first 15 characters.
  EXPECT_EQ(t.routes[0].iface, "abcdefghijklmno");
}

}  // namespace
