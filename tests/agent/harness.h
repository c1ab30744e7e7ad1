// What the agent's tests share: the management-server simulator as a real
// process, a capture of the agent's log, and store shorthands.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace gwtest {
class Child;
}

namespace qtest {

class VirtualClock;

// One message as the simulator recorded it.
struct Arrival {
  int seq = 0;
  std::string server;  // "primary" or "backup"
  int port = 0;
  std::string method;  // "Inform0", "Inform", "GetResponse", ...
  std::string body;
};

// qorbe_sim on 127.0.0.1:18080 (primary) and :18081 (backup), the ports the
// fresh store's server URLs name.
class Sim {
 public:
  explicit Sim(const std::vector<std::string> &args);
  ~Sim();
  Sim(const Sim &) = delete;
  Sim &operator=(const Sim &) = delete;

  bool ready() const { return ready_; }
  std::vector<Arrival> arrivals() const;
  // Waits (real time) until at least n messages arrived.
  bool waitArrivals(size_t n, std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

 private:
  std::unique_ptr<gwtest::Child> child_;
  bool ready_ = false;
  std::string dir_;
};

// Sends what the process writes on standard error (the agent's log) to a
// file while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string text() const;
  // How many times `needle` occurs in the log so far.
  size_t count(const std::string &needle) const;
  // Waits (real time) until `needle` occurs in the log.
  bool waitFor(const std::string &needle,
               std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

 private:
  int saved_ = -1;
  std::string path_;
};

void setI32(int id, int32_t value);
void setU32(int id, uint32_t value);
void setI16(int id, int16_t value);
void setU16(int id, uint16_t value);
void setText(int id, const std::string &text);
void setMac(int id, const unsigned char (&mac)[6]);
int32_t getI32(int id);
std::string getText(int id);

// Makes the store point the server URLs at the simulator (the fresh store
// already does) and gives the device a fixed UUID.
void prepareDevice(const std::string &uuid = "2d3c8f7e-8a9b-11ee-b9d1-001a2b3c4d5e");

// The MD5 digest of a text as 32 lower-case hexadecimal digits.
std::string md5Hex(const std::string &text);

// A frame of the location app server: the 4-byte big-endian length word
// (the payload's length unless given) and the payload.
std::string frame(const std::string &payload, uint32_t length);
std::string frame(const std::string &payload);

// Golden messages: the agent's messages as a gateway whose store holds what
// prepareGateway() puts there sends them, whole.  `now` is the time a
// message was made (its "ID" and "DeviceTime"); tests run in UTC.
extern const std::string kUuid;
extern const std::string kLocationA, kLocationB, kLocation0;  // the parameters of each list
// Identity, both location sets (A set, B not), counters 1 to 6.
void prepareGateway();
// Tests run in UTC (the golden messages' times are); the second form also
// starts the virtual clock at `epoch` with the gateway up `uptime` seconds.
void inUtc();
void inUtcFrom(int64_t epoch, uint32_t uptime);
std::string deviceInfo(const std::string &location, int64_t now, const std::string &regId = "");
std::string inform0(const std::string &section, int64_t now, const std::string &uuid = kUuid);
std::string getResponse(int id, const std::string &path, const std::string &result);
// The "ID" of a message's element 1 (for a message made at a time the test
// does not fix).
int64_t messageId(const std::string &body);

// Installs a controlled clock at epoch/uptime and runs the agent as its
// main() does (start, the app server, then pass after pass) on a detached
// thread that takes part in that clock.
VirtualClock &runAgentLoop(int64_t epoch, uint32_t uptime);

}  // namespace qtest
