// mibctl, the store's command-line tool, run as a user would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mib.h"
#include "run.h"

namespace {

using gwtest::Ran;

// Runs the built mibctl with the given arguments, empty standard input and extra environment
// entries. args is taken by value, so the binary path can be put in front without touching the
// caller's list.
Ran mibctl(std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), gwtest::built("platform/host/store/mibctl"));
  return gwtest::run(args, "", env);
}

// Everything a user can see of the store.
std::string snapshot() {
  // Concatenates the item list, the row listing of chains 354 and 2000, and every row shown by
  // index from 0 up to the listing's line count. Any change a command makes to items or rows
  // therefore alters the string.
  std::string all = mibctl({"list"}).out;
  for (const char *chain : {"354", "2000"}) {
    const Ran rows = mibctl({"chain", chain});
    all += rows.out;
    for (size_t i = 0; i < gwtest::lines(rows.out).size(); ++i)
      all += mibctl({"chain", chain, "show", std::to_string(i)}).out;
  }
  return all;
}

// Items can be named by symbol, by number or in lower case. Printed values are normalised: 0x10
// prints as 16 and the MAC address prints in lower case. The list test shows item 1430 is
// MIB_QORBE_UUID, so the empty-value case overwrites the UUID set just before it.
TEST(Mibctl, SetThenGetPrintsThePlainValue) {
  struct Case {
    const char *item;
    const char *value;
    const char *printed;
  } const cases[] = {
      {"MIB_QORBE_UUID", "3f1e9a40-0000-1000-8000-02101800000",
       "3f1e9a40-0000-1000-8000-02101800000"},
      {"1430", "", ""},
      {"qorbe_inform_interval", "-1", "-1"},
      {"MIB_QORBE_INFORM_INTERVAL", "0x10", "16"},
      {"MIB_QORBE_A_ELEVATION", "-32768", "-32768"},
      {"MIB_QORBE_A_HORIZONTAL_ERROR", "65535", "65535"},
      {"MIB_QORBE_APP_CLIENT_TIMEOUT", "4294967295", "4294967295"},
      {"MIB_WLAN_OFF", "255", "255"},
      {"MIB_DEVICE_MAC_ADDR", "00:1A:2b:3C:4d:5E", "00:1a:2b:3c:4d:5e"},
      {"MIB_QORBE_A_AREA_CODE", "area code with spaces", "area code with spaces"},
  };
  // The cases run in order against one store, so each get sees the value its set has just written.
  for (const Case &c : cases) {
    Ran set = mibctl({"set", c.item, c.value});
    EXPECT_EQ(set.status, 0) << c.item << ": " << set.err;
    Ran get = mibctl({"get", c.item});
    EXPECT_EQ(get.status, 0) << c.item;
    EXPECT_EQ(get.out, std::string(c.printed) + "\n") << c.item;
  }
}

// Each refused command must exit with status 2, print nothing on standard output and print exactly
// one line on standard error.
TEST(Mibctl, BadInputIsRefusedWithStatus2AndChangesNothing) {
  const std::string before = snapshot();
  const std::string text64(64, 'x');
  // Covers missing or extra arguments; unknown commands, items, chains, fields and rows; text too
  // long for its field; numbers past their type's range or with trailing letters; malformed
  // addresses; and row indexes that are negative or not numbers.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"get"},
      {"get", "NO_SUCH_ITEM"},
      {"get", "99999"},
      {"set", "MIB_QORBE_UUID"},
      {"set", "NO_SUCH_ITEM", "1"},
      {"set", "MIB_QORBE_REG_ID", text64},
      {"set", "MIB_QORBE_INFORM_INTERVAL", "ten"},
      {"set", "MIB_QORBE_INFORM_INTERVAL", "2147483648"},
      {"set", "MIB_QORBE_INFORM_INTERVAL", "12abc"},
      {"set", "MIB_QORBE_INFORM_INTERVAL", ""},
      {"set", "MIB_QORBE_A_ELEVATION", "32768"},
      {"set", "MIB_QORBE_A_HORIZONTAL_ERROR", "-1"},
      {"set", "MIB_WLAN_OFF", "256"},
      {"set", "MIB_DEVICE_MAC_ADDR", "00:1a:2b:3c:4d"},
      {"set", "MIB_DEVICE_MAC_ADDR", "00:1a:2b:3c:4d:5g"},
      {"set", "MIB_DEVICE_MAC_ADDR", "001a2b3c4d5e"},
      {"list", "extra"},
      {"chain", "NO_SUCH_CHAIN"},
      {"chain", "354", "show", "99"},
      {"chain", "354", "show", "-1"},
      {"chain", "354", "show", "x"},
      {"chain", "354", "set", "0", "nosuchfield", "1"},
      {"chain", "354", "set", "0", "mtu", "1e3"},
      {"chain", "354", "set", "0", "ip", "300.1.1.1"},
      {"chain", "354", "set", "0", "ipv6_addr", "fe80::1::2"},
      {"chain", "354", "set", "9", "mtu", "1500"},
      {"chain", "354", "add", "mtu=1500", "cmode"},
      {"chain", "354", "add", "mtu=1500", "cmode=300"},
      {"chain", "354", "del", "42"},
      {"chain", "2000", "set", "0", "ssid", std::string(33, 's')},
  };
  for (const auto &args : cases) {
    Ran ran = mibctl(args);
    std::string shown;
    for (const std::string &a : args) shown += a + " ";
    EXPECT_EQ(ran.status, 2) << shown;
    EXPECT_EQ(ran.out, "") << shown;
    EXPECT_FALSE(ran.err.empty()) << shown;
    EXPECT_EQ(gwtest::lines(ran.err).size(), 1u) << shown << ": " << ran.err;
  }
  // The whole visible store must match the snapshot taken first, so no refused command wrote
  // anything.
  EXPECT_EQ(snapshot(), before);
}

TEST(Mibctl, StoreThatCannotBeOpenedIsOneLineAndStatus2) {
  // MIB_STORE points the tool at a store path. One under /proc/version cannot exist, so every
  // command, including list and commit, must fail with status 2 and a single error line.
  const std::vector<std::string> env = {"MIB_STORE=/proc/version/cannot/be/here"};
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"get", "MIB_PON_LOID"}, {"set", "MIB_PON_LOID", "x"}, {"list"}, {"commit"}}) {
    Ran ran = mibctl(args, env);
    EXPECT_EQ(ran.status, 2) << args[0];
    EXPECT_EQ(gwtest::lines(ran.err).size(), 1u) << args[0] << ": " << ran.err;
  }
  // A file that is not a store at all.
  ASSERT_EQ(gwtest::run({"/bin/sh", "-c", "head -c 5000 /dev/urandom > /tmp/junk.db"}).status, 0);
  // Random bytes are not a store, and reading from such a file fails the same way.
  Ran ran = mibctl({"get", "MIB_PON_LOID"}, {"MIB_STORE=/tmp/junk.db"});
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(gwtest::lines(ran.err).size(), 1u) << ran.err;
}

TEST(Mibctl, ChainRowsByFieldName) {
  // The row is added by chain name and edited by number 354, which shows both address the same
  // chain. add prints the new row's index as its first output line.
  Ran add = mibctl({"chain", "MIB_WAN_CONNECTION_TBL", "add", "name=ppp0_TR069", "cmode=2",
                    "mtu=1492", "ip=192.0.2.10", "ipv6_addr=2001:db8::10", "ifindex=7"});
  ASSERT_EQ(add.status, 0) << add.err;
  const std::string index = gwtest::lines(add.out).at(0);
  // Only mtu changes; show must still list every other field as it was added.
  ASSERT_EQ(mibctl({"chain", "354", "set", index, "mtu", "1480"}).status, 0);
  Ran show = mibctl({"chain", "354", "show", index});
  ASSERT_EQ(show.status, 0);
  for (const char *line : {"name=ppp0_TR069", "cmode=2", "mtu=1480", "ip=192.0.2.10",
                           "ipv6_addr=2001:db8::10", "ifindex=7"})
    EXPECT_NE(show.out.find(std::string(line) + "\n"), std::string::npos) << line << "\n"
                                                                          << show.out;
  Ran list = mibctl({"chain", "354"});
  // The chain listing shows one row per line, as its index, a tab and the row's name.
  EXPECT_NE(list.out.find(index + "\tppp0_TR069\n"), std::string::npos) << list.out;
  ASSERT_EQ(mibctl({"chain", "354", "del", index}).status, 0);
  // After del, showing the row is refused like any other missing index.
  EXPECT_EQ(mibctl({"chain", "354", "show", index}).status, 2);
}

// The key is stored, but show prints it as asterisks, and neither show nor the chain listing
// prints any part of it.
TEST(Mibctl, WlanKeyIsNeverShown) {
  ASSERT_EQ(mibctl({"chain", "MIB_WLAN_SSID_TBL", "set", "0", "key", "very-secret-key"}).status, 0);
  Ran show = mibctl({"chain", "MIB_WLAN_SSID_TBL", "show", "0"});
  EXPECT_NE(show.out.find("key=********\n"), std::string::npos) << show.out;
  EXPECT_EQ(show.out.find("very-secret"), std::string::npos);
  EXPECT_EQ(mibctl({"chain", "MIB_WLAN_SSID_TBL"}).out.find("very-secret"), std::string::npos);
}

TEST(Mibctl, WanAndWlanFieldsTheOltProvisionsAreEditableByName) {
  const struct {
    const char *chain, *field, *value;
  } cases[] = {
      {"354", "name", "2_VOIP_R_VID_200"},
      {"354", "pppoe_service", "isp-pppoe-service"},
      {"354", "ip_version", "3"},
      {"354", "ipv6_addr", "2001:db8::1"},
      {"354", "ipv6_gateway", "fe80::1"},
      {"354", "ipv6_prefix_len", "64"},
      {"2000", "ssid", "office-net"},
      {"2000", "encryption", "4"},
      {"2000", "band", "11"},
      {"2000", "disabled", "1"},
      {"2000", "hidden", "1"},
      {"2000", "max_sta", "32"},
  };
  for (const auto &c : cases) {
    // Each field is set on row 0 and must read back in show as field=value on its own line.
    ASSERT_EQ(mibctl({"chain", c.chain, "set", "0", c.field, c.value}).status, 0) << c.field;
    const Ran show = mibctl({"chain", c.chain, "show", "0"});
    EXPECT_NE(show.out.find(std::string(c.field) + "=" + c.value + "\n"), std::string::npos)
        << c.field << "\n"
        << show.out;
  }
}

TEST(Mibctl, AKeyGivenAsDashIsReadFromInputAndStaysMasked) {
  // A key given as - is read from standard input without its trailing newline. The value is
  // checked in the store itself through mib_chain_get, not through mibctl's output.
  Ran set = gwtest::run(
      {gwtest::built("platform/host/store/mibctl"), "chain", "2000", "set", "1", "key", "-"},
      "from-standard-input\n");
  ASSERT_EQ(set.status, 0) << set.err;
  uint8_t record[MIB_WLAN_ROW_SIZE] = {};
  ASSERT_TRUE(mib_chain_get(2000, 1, record));
  EXPECT_STREQ(reinterpret_cast<const char *>(record + WLAN_ROW_KEY), "from-standard-input");
  const Ran show = mibctl({"chain", "2000", "show", "1"});
  EXPECT_NE(show.out.find("key=********\n"), std::string::npos) << show.out;
  EXPECT_EQ(show.out.find("from-standard"), std::string::npos);
  // A dash is a value like any other for a field that is not secret.
  ASSERT_EQ(mibctl({"chain", "2000", "set", "1", "ssid", "-"}).status, 0);
  EXPECT_NE(mibctl({"chain", "2000", "show", "1"}).out.find("ssid=-\n"), std::string::npos);
  const Ran tooLong = gwtest::run(
      {gwtest::built("platform/host/store/mibctl"), "chain", "2000", "set", "1", "key", "-"},
      std::string(65, 'k') + "\n");
  // A key of 65 characters read from input is refused with status 2.
  EXPECT_EQ(tooLong.status, 2);
  EXPECT_EQ(tooLong.err.find("kkkk"), std::string::npos) << "a refused key is not echoed";
}

// Each list line is the item number, its name and its value, separated by tabs, so an empty value
// leaves the line ending in a tab.
TEST(Mibctl, ListShowsEveryItemOneALine) {
  Ran list = mibctl({"list"});
  ASSERT_EQ(list.status, 0);
  const auto rows = gwtest::lines(list.out);
  // Only a lower bound on the number of items is checked.
  EXPECT_GE(rows.size(), 47u);
  EXPECT_NE(list.out.find("1430\tMIB_QORBE_UUID\t\n"), std::string::npos);
  EXPECT_NE(list.out.find("277\tMIB_PON_LOID\tDEVLOID0001\n"), std::string::npos);
  EXPECT_EQ(mibctl({"commit"}).status, 0);
}

}  // namespace
