/*
 * Supports the agent's tests by running the simulator as a child process, capturing the agent's
 * log, wrapping the store, and building the exact message texts tests compare against. Sim starts
 * qorbe_sim in a fresh temporary directory, waits for its ready file, and reads back the
 * JSON-lines record it keeps there. LogCapture points file descriptor 2 at a temporary file for
 * its lifetime, and its text, count and waitFor reread that file on each call. The golden builders
 * match what prepareGateway stores, so a test calls prepareGateway and inUtc before comparing
 * bodies. runAgentLoop installs the virtual clock and then starts the agent loop under it.
 */
#include "harness.h"

#include <json-c/json.h>
#include <md5.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_server.h"
#include "catalogue.h"
#include "child.h"
#include "main_loop.h"
#include "mib.h"
#include "run.h"
#include "virtual_clock.h"

namespace qtest {

// If mkdtemp fails, dir_ stays empty, no child is started and ready_ stays false, so tests see the
// failure through ready().
Sim::Sim(const std::vector<std::string> &args) {
  char dir[] = "/tmp/qorbe_sim.XXXXXX";
  if (!mkdtemp(dir)) return;
  dir_ = dir;
  // The record and ready paths come first, so the caller's args follow them as the simulator's
  // script steps or options.
  std::vector<std::string> argv = {gwtest::built("dev/qorbe_sim/qorbe_sim"), "--record",
                                   dir_ + "/record", "--ready", dir_ + "/ready"};
  argv.insert(argv.end(), args.begin(), args.end());
  child_ = std::make_unique<gwtest::Child>(argv,
                                           gwtest::Options{.input = false,
                                                           .out = gwtest::Sink::file(dir_ + "/log"),
                                                           .err = gwtest::Sink::output(),
                                                           .stopSignal = SIGTERM});
  // Ready needs both a started child and the ready file within 4 s of real time, so a tls or port
  // failure in the simulator shows as a false ready() rather than a hang.
  ready_ = child_->started() && gwtest::fileAppears(dir_ + "/ready", std::chrono::seconds(4));
}

Sim::~Sim() = default;

// Rereads the whole record file on each call, so the result grows as messages arrive. A line that
// does not parse, such as one still being written, is skipped.
std::vector<Arrival> Sim::arrivals() const {
  std::vector<Arrival> out;
  std::ifstream in(dir_ + "/record");
  std::string line;
  while (std::getline(in, line)) {
    json_object *rec = json_tokener_parse(line.c_str());
    if (!rec) continue;
    auto field = [rec](const char *key) -> json_object * {
      json_object *v = nullptr;
      json_object_object_get_ex(rec, key, &v);
      return v;
    };
    // The strings json-c hands back belong to rec, so every field is copied into the Arrival
    // before json_object_put frees the record.
    Arrival a;
    a.seq = json_object_get_int(field("seq"));
    a.server = json_object_get_string(field("server"));
    a.port = json_object_get_int(field("port"));
    a.method = json_object_get_string(field("method"));
    a.body = json_object_get_string(field("body"));
    out.push_back(a);
    json_object_put(rec);
  }
  return out;
}

// Polls every 10 ms of real time, not virtual time, and gives up only once the bound has passed.
bool Sim::waitArrivals(size_t n, std::chrono::milliseconds bound) const {
  auto until = std::chrono::steady_clock::now() + bound;
  while (arrivals().size() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// If mkstemp fails, saved_ stays -1 and path_ empty, so stderr is left alone and text() reads
// nothing.
LogCapture::LogCapture() {
  char path[] = "/tmp/agent_log.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return;
  path_ = path;
  // Flushing first sends text already buffered for stderr to the old target rather than into the
  // capture file.
  fflush(stderr);
  saved_ = dup(2);
  // Once fd 2 refers to the file, the descriptor from mkstemp is no longer needed, so it is
  // closed.
  dup2(fd, 2);
  close(fd);
}

LogCapture::~LogCapture() {
  // stderr is restored before the log is read, so the fputs below reaches the original stderr
  // instead of going back into the file.
  if (saved_ >= 0) {
    dup2(saved_, 2);
    close(saved_);
  }
  // Show what the agent said, for whoever reads a failing test's output.
  std::string t = text();
  if (!t.empty() && std::getenv("QORBE_TEST_LOG")) fputs(t.c_str(), stderr);
}

std::string LogCapture::text() const {
  std::ifstream in(path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Counts non-overlapping matches, because each search resumes past the end of the previous one:
// "aa" in "aaaa" counts 2.
size_t LogCapture::count(const std::string &needle) const {
  std::string t = text();
  size_t n = 0;
  for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + needle.size()))
    ++n;
  return n;
}

bool LogCapture::waitFor(const std::string &needle, std::chrono::milliseconds bound) const {
  auto until = std::chrono::steady_clock::now() + bound;
  while (count(needle) == 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Each setter passes the address of a value of its own width, so the store reads exactly 4 or 2
// bytes. Text goes as a NUL-terminated string.
void setI32(int id, int32_t value) { mib_set(id, &value); }
void setU32(int id, uint32_t value) { mib_set(id, &value); }
void setI16(int id, int16_t value) { mib_set(id, &value); }
void setU16(int id, uint16_t value) { mib_set(id, &value); }
void setText(int id, const std::string &text) { mib_set(id, text.c_str()); }
void setMac(int id, const unsigned char (&mac)[6]) { mib_set(id, mac); }

int32_t getI32(int id) {
  // mib_get is given a large, zeroed, aligned buffer to write into. Only the first 4 bytes are
  // taken, and the result is 0 when the read fails.
  alignas(8) unsigned char buf[4096] = {};
  int32_t v = 0;
  if (mib_get(id, buf)) std::memcpy(&v, buf, sizeof v);
  return v;
}

std::string getText(int id) {
  char buf[4096] = {};
  if (!mib_get(id, buf)) return "<unreadable>";
  // Forcing the last byte to 0 keeps the result inside the buffer even if the stored value fills
  // it.
  buf[sizeof buf - 1] = 0;
  return buf;
}

void prepareDevice(const std::string &uuid) {
  setText(MIB_QORBE_UUID, uuid);
  setText(MIB_QORBE_SERVER_URL, "http://127.0.0.1:18080/inform");
  setText(MIB_QORBE_SERVER_BACKUP_URL, "http://127.0.0.1:18081/inform");
}

std::string md5Hex(const std::string &text) {
  MD5_CTX ctx;
  uint8_t d[16];
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const uint8_t *>(text.data()), text.size());
  MD5Final(d, &ctx);
  char out[33];
  // Each call writes two hex digits and a NUL, so size 3 is exact. After 16 rounds out holds 32
  // digits ending at out[32].
  for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

std::string frame(const std::string &payload, uint32_t length) {
  // The length is written most significant byte first: 258 gives bytes 00 00 01 02. Passing a
  // length other than the payload's size builds a frame whose header disagrees with its body.
  std::string f = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                   static_cast<char>(length >> 8), static_cast<char>(length)};
  return f + payload;
}

std::string frame(const std::string &payload) {
  return frame(payload, static_cast<uint32_t>(payload.size()));
}

const std::string kUuid = "2d3c8f7e-8a9b-11ee-b9d1-001a2b3c4d5e";
// These are the A location values prepareGateway stores, written as the agent's message lists
// them.
const std::string kLocationA =
    R"("Long": 116.39722, "Lat": 39.90469, "Altitudes": -5, "HorizontalError": 10, )"
    R"("VerticalError": 65535, "GISInterface": "A", "AreaCode": "010", )"
    R"("GISLockTime": "1700000000", "GISDigest": "d1g35t")";
const std::string kLocationB =
    R"("Long": 121.47370, "Lat": 31.23040, "Altitudes": 12, "HorizontalError": 3, )"
    R"("VerticalError": 4, "GISInterface": "B", "AreaCode": "021", )"
    R"("GISLockTime": "1600000000", "GISDigest": "b-digest")";
const std::string kLocation0 =
    R"("Long": 0, "Lat": 0, "Altitudes": 0, "HorizontalError": 0, "VerticalError": 0, )"
    R"("GISInterface": "", "AreaCode": "", "GISLockTime": "", "GISDigest": "")";

void inUtc() {
  // tzset makes the new TZ take effect at once for this process's local-time conversions.
  setenv("TZ", "UTC", 1);
  tzset();
}

void inUtcFrom(int64_t epoch, uint32_t uptime) {
  inUtc();
  VirtualClock::install(epoch, uptime);
}

// The B set's values are stored while its LOCATION_OK is 0. The counters get 1 to 6 in listed
// order, so FAIL_INFORM holds 3 and SUCCESS_RESULT 6.
void prepareGateway() {
  prepareDevice(kUuid);
  const unsigned char mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  setMac(MIB_DEVICE_MAC_ADDR, mac);
  setText(MIB_DEVICE_SERIAL_NUMBER, "ABCD0123456789ABCDEF");
  setText(mib::kHostFirmwareVersion, "V1.2.3-20231114-abcd");
  setI32(MIB_PON_MODE, 2);

  setI32(MIB_QORBE_A_LOCATION_OK, 1);
  setText(MIB_QORBE_A_LONGITUDE, "116.39722");
  setText(MIB_QORBE_A_LATITUDE, "39.90469");
  setI16(MIB_QORBE_A_ELEVATION, -5);
  setU16(MIB_QORBE_A_HORIZONTAL_ERROR, 10);
  setU16(MIB_QORBE_A_VERTICAL_ERROR, 65535);
  setText(MIB_QORBE_A_AREA_CODE, "010");
  setI32(MIB_QORBE_A_LOCK_TIME, 1700000000);
  setText(MIB_QORBE_A_GIS_DIGEST, "d1g35t");

  setI32(MIB_QORBE_B_LOCATION_OK, 0);
  setText(MIB_QORBE_B_LONGITUDE, "121.47370");
  setText(MIB_QORBE_B_LATITUDE, "31.23040");
  setI16(MIB_QORBE_B_ELEVATION, 12);
  setU16(MIB_QORBE_B_HORIZONTAL_ERROR, 3);
  setU16(MIB_QORBE_B_VERTICAL_ERROR, 4);
  setText(MIB_QORBE_B_AREA_CODE, "021");
  setI32(MIB_QORBE_B_LOCK_TIME, 1600000000);
  setText(MIB_QORBE_B_GIS_DIGEST, "b-digest");

  const int counters[] = {MIB_QORBE_SUCCESS_TASK, MIB_QORBE_FAIL_TASK,
                          MIB_QORBE_FAIL_INFORM,  MIB_QORBE_SUCCESS_INFORM,
                          MIB_QORBE_FAIL_RESULT,  MIB_QORBE_SUCCESS_RESULT};
  for (int i = 0; i < 6; ++i) setI32(counters[i], i + 1);
}

std::string deviceInfo(const std::string &location, int64_t now, const std::string &regId) {
  time_t t = static_cast<time_t>(now);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char time[64];
  // DeviceTime is now in UTC as YYYYMMDDhhmmss: 1700000000 gives 20231114221320.
  std::snprintf(time, sizeof time, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // SoftVer and SerialNum are the last 16 characters of the firmware version and serial number
  // that prepareGateway stores, and WANMAC is the device MAC plus 2. Spacing matters, since tests
  // compare whole bodies with EXPECT_EQ.
  return R"({ "OperatorID": "WUQ", "VendorID": "YVD", "ModelStr": "GW-DEV-1", )"
         R"("SoftVer": ".3-20231114-abcd", "SerialNum": "0123456789ABCDEF", )"
         R"("WANMAC": "001A2B3C4D60", "DevMAC": "001A2B3C4D5E", "Uplink": "EPON", )" +
         location + R"(, "ProtocolVer": "1.0", "DeviceTime": ")" + time + R"(", "RegID": ")" +
         regId + "\" }";
}

std::string inform0(const std::string &section, int64_t now, const std::string &uuid) {
  return "[ \"" + uuid + R"(", { "RPCMethod": "Inform0", "ID": )" + std::to_string(now) +
         R"(, "ObjectPath": "QORBE.DeviceInfo", "Params": { "QORBE": { "DeviceInfo": )" + section +
         " } } } ]";
}

// Code is -1 only when result is the literal text null, and 0 otherwise.
std::string getResponse(int id, const std::string &path, const std::string &result) {
  return "[ \"" + kUuid + R"(", { "RPCMethod": "GetResponse", "ID": )" + std::to_string(id) +
         R"(, "ObjectPath": ")" + path + R"(", "Code": )" + (result == "null" ? "-1" : "0") +
         R"(, "Result": )" + result + " } ]";
}

// Returns -1 when the body does not parse or its element 1 has no ID.
int64_t messageId(const std::string &body) {
  json_object *msg = json_tokener_parse(body.c_str());
  json_object *id = nullptr;
  int64_t value = -1;
  if (msg && json_object_object_get_ex(json_object_array_get_idx(msg, 1), "ID", &id))
    value = json_object_get_int64(id);
  json_object_put(msg);
  return value;
}

VirtualClock &runAgentLoop(int64_t epoch, uint32_t uptime) {
  VirtualClock &clock = VirtualClock::install(epoch, uptime);
  clock.join();  // counted before the thread exists, so time waits for it
  std::thread([] {
    qorbe::loop::State state;
    qorbe::loop::start(state);
    // The agent's start order is kept here: the loop state is started, then the app server thread,
    // then passes run forever. The thread is detached, so it lives until the test process exits.
    StartAppThread();
    for (;;) qorbe::loop::pass(state);
  }).detach();
  return clock;
}

}  // namespace qtest
