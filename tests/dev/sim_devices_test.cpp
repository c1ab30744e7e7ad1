// What the simulator makes of the messages devices post (no I/O): the
// device view, the kinds of exchanges, and the caps on what it keeps.
#include <gtest/gtest.h>

#include <string>

#include "devices.h"
#include "history.h"
#include "json.h"

namespace {

using qsim::Devices;
using qsim::Exchange;
using qsim::History;
using qsim::JsonPtr;

// Builds an exchange as if it had arrived on port 18080 of the named server, then stamps it with
// the next sequence number, a time that grows by one with each call, and the given answer and
// status.
Exchange posted(const std::string &server, const std::string &method, const std::string &body,
                const std::string &answer = "", int status = 200, const std::string &path = "/") {
  // Shared by every call in the process, so sequence numbers keep rising across tests; the history
  // test overwrites seq where it needs known values.
  static int seq = 0;
  Exchange e = qsim::arrival(server.c_str(), 18080, path, method, body);
  e.seq = ++seq;
  e.time = 1700000000 + seq;
  e.answer = answer;
  e.status = status;
  return e;
}

// Returns the device's detail as JSON text, or "(none)" when the UUID is not tracked.
std::string detail(const Devices &devices, const std::string &uuid) {
  const qsim::Device *d = devices.find(uuid);
  if (!d) return "(none)";
  JsonPtr o(Devices::detail(*d));
  return qsim::text(o.get());
}

// A member of the detail, by a path of keys, as JSON text.
std::string at(const Devices &devices, const std::string &uuid,
               std::initializer_list<const char *> keys) {
  // Parses the detail back and walks it key by key: inside an array a key is read as an index, so
  // {"trace", "result", "PathTable", "1", "3"} takes the fourth item of the second row, the null;
  // a missing object key yields "(missing)" rather than "null".
  JsonPtr o(json_tokener_parse(detail(devices, uuid).c_str()));
  json_object *v = o.get();
  for (const char *k : keys) {
    if (json_object_is_type(v, json_type_array)) {
      v = json_object_array_get_idx(v, std::atoi(k));
    } else if (!json_object_object_get_ex(v, k, &v)) {
      return "(missing)";
    }
  }
  return qsim::text(v);
}

const char kUuid[] = "2d3c8f7e-8a9b-11ee-b9d1-001a2b3c4d5e";

TEST(SimDevices, SessionOfOneDevice) {
  Devices devices;
  std::string u = kUuid;
  Exchange inform0 = posted(
      "primary", "Inform0",
      "[\"" + u +
          "\", {\"RPCMethod\": \"Inform0\", \"ID\": 1, \"ObjectPath\": \"QORBE.DeviceInfo\", "
          "\"Params\": {\"QORBE\": {\"DeviceInfo\": {\"ModelStr\": \"HG8\", \"SerialNum\": "
          "\"SN1\", "
          "\"Long\": 116.39713, \"Lat\": 39.91653, \"Altitudes\": 50, \"HorizontalError\": 5, "
          "\"GISInterface\": \"A\"}}}}]",
      "[ \"" + u + "\", { \"Code\": 0, \"RegID\": \"REG-7\" } ]");
  // The speed.rate of 40000000.0 expected below follows the 40e6 passed with the speed-test
  // exchanges; the management exchanges pass 0.
  devices.add(inform0, 0);
  // add fills in the exchange it is given: the UUID from the body's first element and the kind,
  // here equal to the method.
  EXPECT_EQ(inform0.uuid, u);
  EXPECT_EQ(inform0.kind, "Inform0");
  Exchange get =
      posted("backup", "GetResponse",
             "[\"" + u +
                 "\", {\"RPCMethod\": \"GetResponse\", \"ID\": 7, \"Code\": 0, "
                 "\"Result\": {\"QORBE\": {\"Counter\": {\"SuccessInform\": 3}, "
                 "\"GISInfoB\": {\"Long\": 121.4737, \"Lat\": 31.2304, \"Status\": \"set\"}}}}]");
  devices.add(get, 0);
  // The speed-test server knows the device only by the digest of its UUID.
  std::string digest = qsim::md5Hex(u);
  // The digest appears in the body and at the end of the path; the downloads carry it only in the
  // path, yet still resolve to u.
  Exchange request = posted("speed-primary", "SpeedRequest", "[\"" + digest + "\"]", "", 302,
                            "/speedtest/" + digest);
  devices.add(request, 40e6);
  for (int i = 0; i < 4; ++i) {
    Exchange download = posted("second", "Download", "", "", 206, "/download/" + digest);
    devices.add(download, 40e6);
    EXPECT_EQ(download.uuid, u);
  }
  Exchange speed = posted(
      "primary", "Result",
      "[\"" + u +
          "\", {\"RPCMethod\": \"Result\", \"ObjectPath\": \"QORBE.SiteSpeed\", \"TaskStatus\": 0, "
          "\"Params\": {\"QORBE\": {\"SiteSpeedResult\": {\"Threads\": 4, \"SpeedTable\": [1, 2, "
          "3]}}}}]");
  devices.add(speed, 40e6);
  Exchange trace = posted(
      "primary", "Result",
      "[\"" + u +
          "\", {\"RPCMethod\": \"Result\", \"ObjectPath\": \"QORBE.TraceRoute\", \"TaskStatus\": "
          "2, "
          "\"Params\": {\"QORBE\": {\"TraceRouteResult\": {\"MaxTTL\": 2, \"PathTable\": [[\"*\"], "
          "[\"10.0.0.1\", 0.4, \"10.0.0.1\", null, \"10.0.0.1\", 0.5]]}}}}]");
  devices.add(trace, 40e6);

  EXPECT_EQ(request.uuid, u);
  // Result exchanges are told apart by ObjectPath: QORBE.SiteSpeed gives SpeedResult and
  // QORBE.TraceRoute gives TraceResult.
  EXPECT_EQ(speed.kind, "SpeedResult");
  EXPECT_EQ(trace.kind, "TraceResult");
  // The nine exchanges are the Inform0, the GetResponse, the speed request, four downloads and two
  // results; location A comes from the Inform0's GISInterface and B from GISInfoB, each with via
  // naming its method, and Altitudes reappears as elevation.
  struct Case {
    std::initializer_list<const char *> path;
    const char *want;
  } const kCases[] = {
      {{"regId"}, "\"REG-7\""},
      {{"model"}, "\"HG8\""},
      {{"exchanges"}, "9"},
      {{"failed"}, "0"},  // a redirect is no failure
      {{"locations", "A", "long"}, "116.39713"},
      {{"locations", "A", "elevation"}, "50"},
      {{"locations", "A", "via"}, "\"Inform0\""},
      {{"locations", "B", "lat"}, "31.2304"},
      {{"locations", "B", "via"}, "\"GetResponse\""},
      {{"counters", "SuccessInform"}, "3"},
      {{"speed", "result", "SpeedTable"}, "[1,2,3]"},
      {{"speed", "downloads"}, "4"},
      {{"speed", "rate"}, "40000000.0"},
      {{"trace", "taskStatus"}, "2"},
      {{"trace", "result", "PathTable", "1", "3"}, "null"},
  };
  for (const Case &c : kCases) EXPECT_EQ(at(devices, u, c.path), c.want) << *c.path.begin();
}

// Messages of the wrong shape leave the device view as it was, never more.
TEST(SimDevices, WrongShapesAreIgnored) {
  const struct {
    const char *method, *body;
  } kCases[] = {
      {"?", ""},
      {"?", "{\"a\": 1}"},
      {"?", "[1, 2]"},
      {"Inform0",
       "[\"u\", {\"Params\": {\"QORBE\": {\"DeviceInfo\": {\"Long\": \"116\", \"Lat\": 1, "
       "\"GISInterface\": \"A\"}}}}]"},
      {"Inform0", "[\"u\", {\"Params\": {\"QORBE\": {\"DeviceInfo\": [1]}}}]"},
      {"Inform0", "[\"u\", {\"Params\": {\"QORBE\": []}}]"},
      {"Result",
       "[\"u\", {\"ObjectPath\": \"QORBE.SiteSpeed\", \"Params\": {\"QORBE\": "
       "{\"SiteSpeedResult\": 5}}}]"},
      {"Result", "[\"u\", {\"ObjectPath\": 7}]"},
      {"GetResponse", "[\"u\", {\"Result\": null}]"},
  };
  for (const auto &c : kCases) {
    Devices devices;
    Exchange e =
        posted("primary", c.method, c.body, "[\"u\", {\"Code\": \"0\", \"RegID\": \"R\"}]");
    devices.add(e, 0);
    // A body that yields no device leaves nothing to check; when u is tracked, its location A,
    // speed and regId must all stay null, even though each answer carries a RegID with Code given
    // as a string.
    if (!devices.find("u")) continue;
    for (auto path : {std::initializer_list<const char *>{"locations", "A"}, {"speed"}, {"regId"}})
      EXPECT_EQ(at(devices, "u", path), "null") << c.body;
  }
}

TEST(SimDevices, TracksAtMostItsCap) {
  Devices devices;
  // Runs kMaxDevices + 1 times with distinct UUIDs; the last one added is the one refused, so
  // tracked devices are kept rather than replaced, and the UUID one character over kMaxUuid is the
  // second untracked.
  for (size_t i = 0; i <= Devices::kMaxDevices; ++i) {
    Exchange e = posted("primary", "Inform", "[\"dev-" + std::to_string(i) + "\"]");
    devices.add(e, 0);
  }
  Exchange longName =
      posted("primary", "Inform", "[\"" + std::string(Devices::kMaxUuid + 1, 'u') + "\"]");
  devices.add(longName, 0);
  EXPECT_EQ(devices.all().size(), Devices::kMaxDevices);
  EXPECT_EQ(devices.untracked(), 2u);
  EXPECT_FALSE(devices.find("dev-" + std::to_string(Devices::kMaxDevices)));
}

TEST(SimHistory, KeepsWithinItsCapsAndPages) {
  // Caps of four exchanges and 1 MiB; six adds with seq 1 to 6 drop the two oldest, so seq 2 is
  // gone and 3 is kept.
  History history(4, 1u << 20);
  for (int i = 0; i < 6; ++i) {
    Exchange e = posted("primary", "Inform", "[\"" + std::string(i % 2 ? "odd" : "even") + "\"]");
    e.seq = i + 1;
    // Exchanges alternate between even and odd, so odd holds seq 2, 4 and 6, of which only 4 and 6
    // survive.
    e.uuid = i % 2 ? "odd" : "even";
    history.add(e);
  }
  EXPECT_EQ(history.all().size(), 4u);
  EXPECT_EQ(history.dropped(), 2u);
  EXPECT_FALSE(history.find(2));
  ASSERT_TRUE(history.find(3));
  bool more = false;
  // A start of 0 pages from the newest: one item gives seq 6 with more set, since 4 remains;
  // before 6 with room for five gives only 4 and clears more; after(4, 10) lists 5 and 6 rising.
  auto page = history.before("odd", 0, 1, more);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0]->seq, 6);
  EXPECT_TRUE(more);
  page = history.before("odd", 6, 5, more);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0]->seq, 4);
  EXPECT_FALSE(more);
  auto after = history.after(4, 10);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]->seq, 5);

  // Bodies are kept up to a cap each, and bytes in all.
  History bytes(100, 3 * History::kMaxBody + 16);
  Exchange big = posted("primary", "?", std::string(History::kMaxBody + 10, 'x'));
  for (int i = 0; i < 4; ++i) {
    big.seq = 100 + i;
    bytes.add(big);
  }
  EXPECT_TRUE(bytes.all().back().cut);
  EXPECT_EQ(bytes.all().back().body.size(), History::kMaxBody);
  EXPECT_EQ(bytes.all().size(), 3u);
}

}  // namespace
