// The simulator's dashboard API against the real program (in the isolation
// runner, on its default ports): what scripts and the page read, the event
// stream, and the controls.
#include <gtest/gtest.h>
#include <httplib.h>
#include <json-c/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "run.h"

namespace {

const char kUuid[] = "5f0c1b2e-8a9b-11ee-b9d1-001a2b3c4d5e";

// qorbe_sim with its record in /tmp/api and the dashboard on 18088.
class SimApi : public ::testing::Test {
 protected:
  // Each start removes the old ready file first, so the wait below succeeds only once this run's
  // simulator has written it; standard output goes to /tmp/api/log, which one test reads back.
  void start(std::vector<std::string> args = {}) {
    mkdir("/tmp/api", 0700);
    unlink("/tmp/api/ready");
    std::vector<std::string> argv = {gwtest::built("dev/qorbe_sim/qorbe_sim"), "--record",
                                     "/tmp/api/record", "--ready", "/tmp/api/ready"};
    argv.insert(argv.end(), args.begin(), args.end());
    sim_ = std::make_unique<gwtest::Child>(
        argv, gwtest::Options{.input = false,
                              .out = gwtest::Sink::file("/tmp/api/log"),
                              .err = gwtest::Sink::inherit(),
                              .stopSignal = SIGTERM});
    ASSERT_TRUE(sim_->started()) << sim_->error();
    ASSERT_TRUE(gwtest::fileAppears("/tmp/api/ready", std::chrono::seconds(5)));
  }
  // The simulator must exit with status 0 on SIGTERM.
  void TearDown() override {
    if (sim_ && sim_->started()) {
      EXPECT_EQ(sim_->stop(SIGTERM), 0);
    }
  }

  // POSTs a message to a management port; the answer's body, or "refused".
  static std::string inform(const std::string &body, int port = 18080) {
    httplib::Client c("127.0.0.1", port);
    auto r = c.Post("/", body, "application/json");
    // With no response, as from a closed port, the answer is the word refused, so a test can tell
    // a closed port from an empty answer.
    return r ? r->body : "refused";
  }
  // The caller owns the parsed object and releases it with json_object_put; nullptr means no
  // response or a body that did not parse, and status gets 0 when nothing answered.
  static json_object *get(const std::string &path, int *status = nullptr) {
    httplib::Client c("127.0.0.1", 18088);
    auto r = c.Get(path.c_str());
    if (status) *status = r ? r->status : 0;
    return r ? json_tokener_parse(r->body.c_str()) : nullptr;
  }
  static int control(const char *method, const std::string &path, const std::string &body,
                     const char *type = "application/json") {
    httplib::Client c("127.0.0.1", 18088);
    // Only DELETE and POST are sent; any other method name is posted.
    auto r = std::string(method) == "DELETE" ? c.Delete(path.c_str(), body, type)
                                             : c.Post(path.c_str(), body, type);
    return r ? r->status : 0;
  }
  // A member by a path of keys (numbers index arrays), as JSON text.
  static std::string at(json_object *o, std::initializer_list<const char *> keys) {
    // At an array the key is read as its index; elsewhere an absent key ends the walk with
    // "(missing)".
    for (const char *k : keys) {
      if (json_object_is_type(o, json_type_array))
        o = json_object_array_get_idx(o, std::atoi(k));
      else if (!json_object_object_get_ex(o, k, &o))
        return "(missing)";
    }
    return json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
  }
  // A periodic inform is just the device's uuid in a one-element array.
  static std::string periodic(const std::string &uuid = kUuid) { return "[\"" + uuid + "\"]"; }

  std::unique_ptr<gwtest::Child> sim_;
};

TEST_F(SimApi, StateDevicesAndExchanges) {
  start();
  // Exchange numbers here: 1 is this Inform0, 2 to 4 the periodic informs to port 18081, 5 the
  // other device's, so seq stands at 5 and port 18081 is the one named backup.
  std::string inform0 =
      std::string("[\"") + kUuid +
      "\", {\"RPCMethod\": \"Inform0\", \"Params\": {\"QORBE\": {\"DeviceInfo\": "
      "{\"ModelStr\": \"HG8\", \"Long\": 2.5, \"Lat\": 48.5, \"GISInterface\": \"B\"}}}}]";
  EXPECT_NE(inform(inform0).find("REG-0001"), std::string::npos);
  for (int i = 0; i < 3; ++i) inform(periodic(), 18081);
  inform(periodic("other"));

  json_object *state = get("/api/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(at(state, {"simulator", "seq"}), "5");
  EXPECT_EQ(at(state, {"simulator", "ports", "1", "name"}), "\"backup\"");
  EXPECT_EQ(at(state, {"devices", "0", "uuid"}), std::string("\"") + kUuid + "\"");
  EXPECT_EQ(at(state, {"devices", "0", "regId"}), "\"REG-0001\"");
  EXPECT_EQ(at(state, {"devices", "0", "informs"}), "3");
  EXPECT_EQ(at(state, {"devices", "1", "uuid"}), "\"other\"");
  json_object_put(state);

  json_object *device = get(std::string("/api/devices/") + kUuid);
  EXPECT_EQ(at(device, {"locations", "B", "long"}), "2.5");
  json_object_put(device);
  int status = 0;
  json_object_put(get("/api/devices/nobody", &status));
  EXPECT_EQ(status, 404);

  // Newest first, in pages.
  json_object *page = get(std::string("/api/devices/") + kUuid + "/exchanges?limit=2");
  // With limit 2 the page holds 4 and 3 and more is true; before=3 then gives 2 and 1 with nothing
  // more, and after=3 across all devices gives 4 and then the other device's 5.
  EXPECT_EQ(at(page, {"exchanges", "0", "seq"}), "4");
  EXPECT_EQ(at(page, {"exchanges", "0", "server"}), "\"backup\"");
  EXPECT_EQ(at(page, {"exchanges", "0", "kind"}), "\"Inform\"");
  EXPECT_EQ(at(page, {"exchanges", "1", "seq"}), "3");
  EXPECT_EQ(at(page, {"more"}), "true");
  json_object_put(page);
  page = get(std::string("/api/devices/") + kUuid + "/exchanges?before=3&limit=5");
  EXPECT_EQ(at(page, {"exchanges", "1", "seq"}), "1");
  EXPECT_EQ(at(page, {"more"}), "false");
  json_object_put(page);
  page = get("/api/exchanges?after=3");
  EXPECT_EQ(at(page, {"exchanges", "0", "seq"}), "4");
  EXPECT_EQ(at(page, {"exchanges", "1", "uuid"}), "\"other\"");
  json_object_put(page);

  json_object *one = get("/api/exchanges/1");
  // The stored body is the exact text sent, and the answer carries the registration id.
  EXPECT_EQ(json_object_get_string(json_object_object_get(one, "body")), inform0);
  EXPECT_NE(
      std::string(json_object_get_string(json_object_object_get(one, "answer"))).find("REG-0001"),
      std::string::npos);
  json_object_put(one);

  // The record's download is the --record file, line for line.
  httplib::Client c("127.0.0.1", 18088);
  auto record = c.Get("/api/record");
  ASSERT_TRUE(record);
  std::ifstream file("/tmp/api/record");
  std::stringstream lines;
  lines << file.rdbuf();
  EXPECT_EQ(record->body, lines.str());
}

TEST_F(SimApi, ControlsChangeTheNextAnswers) {
  // --then empty makes the scenario answer with an empty body once the queued steps are used up,
  // which the empty-string checks below expect.
  start({"--then", "empty"});
  // For one device, then for any device, ahead of the scenario.
  EXPECT_EQ(control("POST", "/api/controls/next",
                    std::string("{\"steps\": [\"code:-4\"], \"uuid\": \"") + kUuid + "\"}"),
            200);
  EXPECT_EQ(
      control("POST", "/api/controls/next", "{\"steps\": [\"code:-3\", \"get:QORBE.Counter:9\"]}"),
      200);
  // The other device takes the shared -3; kUuid takes its own -4 first and then the shared get
  // step, and after that falls back to the empty answer.
  EXPECT_NE(inform(periodic("other")).find("\"Code\": -3"), std::string::npos);
  EXPECT_NE(inform(periodic()).find("\"Code\": -4"), std::string::npos);
  EXPECT_NE(inform(periodic()).find("\"ObjectPath\": \"QORBE.Counter\""), std::string::npos);
  EXPECT_EQ(inform(periodic()), "");

  const struct {
    const char *path, *body;
    int status;
  } kRefused[] = {
      {"/api/controls/next", "{\"steps\": [\"nonsense\"]}", 400},
      {"/api/controls/next", "{\"steps\": [\"huge:99999999999\"]}", 400},
      {"/api/controls/next", "{\"steps\": [\"slow:9999999:empty\"]}", 400},
      {"/api/controls/next", "{\"steps\": \"code:-3\"}", 400},
      {"/api/controls/next", "not json", 400},
      {"/api/controls/slow", "{\"ms\": -1}", 400},
      {"/api/controls/slow", "{\"ms\": 600001}", 400},
      {"/api/controls/refuse", "{\"server\": \"speed-primary\", \"refused\": true}", 400},
  };
  // Each malformed or out-of-range control is refused with 400, including a refuse aimed at a
  // server name it rejects.
  for (const auto &c : kRefused) EXPECT_EQ(control("POST", c.path, c.body), c.status) << c.body;
  std::string many = "{\"steps\": [";
  for (int i = 0; i <= 1000; ++i) many += std::string(i ? "," : "") + "\"empty\"";
  // A list of 1001 steps is refused as well.
  EXPECT_EQ(control("POST", "/api/controls/next", many + "]}"), 400);

  EXPECT_EQ(control("POST", "/api/controls/next", "{\"steps\": [\"code:1\"]}"), 200);
  // Deleting the queue drops the pending code:1, so the next answer is the scenario's empty one
  // again.
  EXPECT_EQ(control("DELETE", "/api/controls/next", ""), 200);
  EXPECT_EQ(inform(periodic()), "");

  // The delay set here shows in the state and, after an inform, in the simulator's log.
  EXPECT_EQ(control("POST", "/api/controls/slow", "{\"ms\": 150}"), 200);
  json_object *state = get("/api/state");
  EXPECT_EQ(at(state, {"simulator", "scenario", "slowMs"}), "150");
  json_object_put(state);
  inform(periodic());
  std::ifstream log("/tmp/api/log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("after 150 ms"), std::string::npos);

  // A management port closes and opens again.
  EXPECT_EQ(control("POST", "/api/controls/refuse", "{\"server\": \"backup\", \"refused\": true}"),
            200);
  // Once refused, the backup port 18081 gives no response at all, so inform reports refused;
  // reopening it restores the empty answer.
  EXPECT_EQ(inform(periodic(), 18081), "refused");
  state = get("/api/state");
  EXPECT_EQ(at(state, {"simulator", "ports", "1", "refused"}), "true");
  json_object_put(state);
  EXPECT_EQ(control("POST", "/api/controls/refuse", "{\"server\": \"backup\", \"refused\": false}"),
            200);
  EXPECT_EQ(inform(periodic(), 18081), "");
}

TEST_F(SimApi, EventStreamCarriesEachExchangeAndControl) {
  start();
  inform(periodic());
  std::string stream;
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> stop{false};
  // The reader appends each chunk under mu and keeps reading while stop is false; the 20 s read
  // timeout ends it if no data comes.
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", 18088);
    c.set_read_timeout(20, 0);
    c.Get("/api/events?since=0", [&](const char *data, size_t n) {
      std::lock_guard lock(mu);
      stream.append(data, n);
      cv.notify_all();
      return !stop;
    });
  });
  auto waitFor = [&](const std::string &needle) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10),
                       [&] { return stream.find(needle) != std::string::npos; });
  };
  // since=0 replays from the start, so the exchange sent before the stream opened arrives first as
  // id 1.
  EXPECT_TRUE(waitFor("id: 1\nevent: exchange\ndata: {\"exchange\":{\"seq\":1"));
  inform(periodic("second"));
  EXPECT_TRUE(waitFor("id: 2\nevent: exchange"));
  EXPECT_TRUE(waitFor("\"device\":{\"uuid\":\"second\""));
  control("POST", "/api/controls/slow", "{\"ms\": 5}");
  EXPECT_TRUE(waitFor("event: simulator\ndata: {\"ports\""));
  stop = true;
  inform(periodic());  // one more event, so the reader sees the stop
  reader.join();

  // A browser that reconnects resumes after the last event it saw.
  httplib::Client c("127.0.0.1", 18088);
  std::string resumed;
  // Last-Event-ID 2 wins over since=0, so the first chunk starts at event 3; returning false ends
  // the read after that chunk, and rfind at 0 tests for a prefix.
  c.Get("/api/events?since=0", {{"Last-Event-ID", "2"}}, [&](const char *data, size_t n) {
    resumed.append(data, n);
    return false;
  });
  EXPECT_EQ(resumed.rfind("id: 3\nevent: exchange", 0), 0u) << resumed.substr(0, 40);
}

TEST_F(SimApi, AnswersOnlyItsOwnAddressAndJsonControls) {
  start();
  httplib::Client c("127.0.0.1", 18088);
  // A Host header naming another host is refused with 403, and a control sent as text/plain with
  // 415.
  auto foreign = c.Get("/api/state", {{"Host", "rebound.example:18088"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  EXPECT_EQ(control("POST", "/api/controls/slow", "{\"ms\": 5}", "text/plain"), 415);
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  auto unknown = c.Get("/api/nothing");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

TEST_F(SimApi, KeepsAtMostItsCapAndNoDashboardOnPortZero) {
  start({"--keep", "2", "--dashboard-port", "0"});
  for (int i = 0; i < 3; ++i) inform(periodic());
  // With dashboard port 0 nothing listens on 18088, so get returns nullptr.
  EXPECT_EQ(get("/api/state"), nullptr);
  // Stopping by hand and resetting sim_ lets the fixture's own TearDown later stop only the second
  // simulator.
  TearDown();
  sim_.reset();
  start({"--keep", "2"});
  for (int i = 0; i < 3; ++i) inform(periodic());
  json_object *state = get("/api/state");
  // Keeping 2 of 3 exchanges drops 1, while the device still counts all 3.
  EXPECT_EQ(at(state, {"simulator", "kept"}), "2");
  EXPECT_EQ(at(state, {"simulator", "dropped"}), "1");
  EXPECT_EQ(at(state, {"devices", "0", "exchanges"}), "3");
  json_object_put(state);
}

TEST(SimUsage, HelpOnStandardOutputUsageErrorsOnStandardError) {
  std::string sim = gwtest::built("dev/qorbe_sim/qorbe_sim");
  gwtest::Ran help = gwtest::run({sim, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: qorbe_sim", 0), 0u);
  EXPECT_EQ(help.err, "");
  // Each bad argument list exits 2 with nothing on standard output and the usage first on standard
  // error; a missing or non-numeric value, port 0 or 65536 and a keep of 0 are all usage errors.
  for (const std::vector<std::string> &bad :
       std::vector<std::vector<std::string>>{{"--bogus"},
                                             {"--port"},
                                             {"--port", "x"},
                                             {"--backup-port", "0"},
                                             {"--second", "127.0.0.2:65536"},
                                             {"--keep", "0"},
                                             {"--dashboard-port", "x"},
                                             {"--dashboard-port", "65536"}}) {
    std::vector<std::string> argv = {sim};
    argv.insert(argv.end(), bad.begin(), bad.end());
    gwtest::Ran ran = gwtest::run(argv);
    EXPECT_EQ(ran.status, 2) << bad[0];
    EXPECT_EQ(ran.out, "") << bad[0];
    EXPECT_EQ(ran.err.rfind("usage: qorbe_sim", 0), 0u) << bad[0];
  }
}

}  // namespace
