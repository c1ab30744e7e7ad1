// What the simulator knows of each device it has heard from, keyed by UUID,
// gathered from the exchanges as they happen: identity and registration,
// the inform counters it reported, locations A and B, the last speed test
// and the last traceroute.  Everything comes from messages the devices
// posted, outside input: any part may be missing or of the wrong kind.
// Not thread-safe: the caller holds the simulator's lock.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "json.h"
#include "record.h"

namespace qsim {

struct Device {
  std::string uuid;
  std::string digest;  // MD5 of the UUID, as the speed-test server sees it
  double firstSeen = 0, lastSeen = 0, lastInform = 0;
  int exchanges = 0;
  int informs = 0;  // periodic informs
  int failed = 0;   // answers with an error status (4xx, 5xx)
  std::string lastKind;
  int lastStatus = 0;
  std::string regId;  // the last registration id the simulator gave
  double regIdTime = 0;
  JsonPtr info;      // the last DeviceInfo section it reported
  JsonPtr counters;  // the last Counter section it reported
  double countersTime = 0;
  JsonPtr locationA, locationB;
  JsonPtr speed;      // the last speed test: result and what surrounded it
  JsonPtr trace;      // the last traceroute
  int downloads = 0;  // content requests since its last speed request
};

class Devices {
 public:
  // Beyond these, further devices are not tracked (their exchanges are
  // still recorded).
  static constexpr size_t kMaxDevices = 10000;
  static constexpr size_t kMaxUuid = 128;

  // Takes note of exchange `e` (numbered, answered): sets its uuid (for the
  // speed-test server, from the digest it carries) and kind.  `rate` is the
  // pace the speed-test server was set to.
  void add(Exchange &e, double rate);

  const Device *find(const std::string &uuid) const;
  // In the order they were first heard from.
  const std::vector<const Device *> &all() const { return order_; }
  size_t untracked() const { return untracked_; }

  // The JSON the dashboard reads.
  static json_object *summary(const Device &d);
  static json_object *detail(const Device &d);

 private:
  Device *track(const std::string &uuid, double time);

  std::map<std::string, Device> byUuid_;
  std::map<std::string, std::string> byDigest_;
  std::vector<const Device *> order_;
  size_t untracked_ = 0;
};

// The kind of a management exchange: Inform0, Inform, GetResponse,
// SpeedResult, TraceResult, or the method as it came.
std::string kindOf(const std::string &method, const std::string &body);

// A time in epoch seconds as JSON, to the millisecond.
json_object *timeJson(double t);

// The MD5 digest of `text` as 32 lower-case hexadecimal digits.
std::string md5Hex(const std::string &text);

}  // namespace qsim
