// The daemon as a virtual ONU: it answers the OLT's OMCI messages over the
// plug-ins' tables and turns the daemon's notices into notifications.
//
// Messages, with the answers they get:
// - Get, Set on a table whose actions allow them (Create, Delete likewise);
//   the table's instances are the ONU's own, made at start and at MIB reset
//   from the instance list.  A message type a table's actions leave out is
//   answered "not supported".
// - On the ONU data ME (class 2, instance 0): Get and Set of MibDataSync,
//   MIB reset, MIB upload, MIB upload next.
// - Every other message type: "not supported".
// A message that fails its checks (length, device identifier, trailer or
// integrity check, or one that is not a request) gets no answer and is
// counted.  A request whose transaction id and bytes repeat the last one of
// its priority gets the same answer again and runs nothing.
//
// Time comes in with each call (milliseconds of a monotonic clock), so tests
// drive the upload's time-out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon.h"
#include "frame.h"

namespace omci {

struct OnuCounters {
  uint64_t received = 0;
  uint64_t answered = 0;
  uint64_t repeated = 0;    // retransmissions answered from the cache
  uint64_t badLength = 0;   // wrong size for its format
  uint64_t badDevice = 0;   // device identifier neither 0x0A nor 0x0B
  uint64_t badTrailer = 0;  // CPCS-UU, CPI, SDU length, CRC or MIC wrong
  uint64_t noKey = 0;       // extended, with no integrity key configured
  uint64_t notRequest = 0;  // an answer (AK) or the DB bit set
  uint64_t notices = 0;     // notifications sent
};

// An autonomously created instance.
struct OnuInstance {
  std::string table;
  uint16_t id = 0;
};

// Parses an instance list: lines of "TABLE ID [ID...]", "#" comments.
bool parseInstances(std::string_view text, std::vector<OnuInstance> &out, std::string &why);

class Onu {
 public:
  // How long an unfinished MIB upload holds changes back.
  static constexpr uint64_t kUploadTimeoutMs = 60000;

  // The instances are created now and again at MIB reset; sessionKey (null:
  // none) keys the integrity check of extended messages.  Failures to create
  // are described in `why` (the others are still made).
  Onu(std::vector<OnuInstance> instances, const Key *sessionKey, FILE *log);
  ~Onu();
  Onu(const Onu &) = delete;
  Onu &operator=(const Onu &) = delete;

  // The failures of the last creation of the instances ("" when none).
  const std::string &creationErrors() const { return creationErrors_; }

  // One datagram from the OLT; true with the answer's bytes when it gets one.
  bool input(const uint8_t *data, size_t size, uint64_t nowMs, std::vector<uint8_t> &answer);
  // The next notification for the OLT; false when there is none.
  bool notice(std::vector<uint8_t> &frame);

  const OnuCounters &counters() const { return counters_; }
  uint8_t mibDataSync() const { return mibDataSync_; }

 private:
  struct Answered {
    std::vector<uint8_t> request, answer;
    bool valid = false;
  };
  struct Upload {
    std::vector<std::vector<uint8_t>> answers;  // contents of each MIB upload next answer
    bool extended = false;
    bool active = false;
    uint64_t lastMs = 0;
  };

  void createInstances();
  void log(const char *direction, const Frame &f);
  bool uploading(uint64_t nowMs) const;
  void changed();

  Frame handle(const Frame &request, uint64_t nowMs);
  void onuData(const Frame &req, Frame &ans, uint64_t nowMs);
  void create(const TableView &t, const Frame &req, Frame &ans);
  void remove(const TableView &t, const Frame &req, Frame &ans);
  void set(const TableView &t, const Frame &req, Frame &ans);
  void get(const TableView &t, const Frame &req, Frame &ans);
  void mibReset(Frame &ans);
  void mibUpload(const Frame &req, Frame &ans, uint64_t nowMs);
  void mibUploadNext(const Frame &req, Frame &ans, uint64_t nowMs);

  std::vector<OnuInstance> instances_;
  std::optional<Key> integrity_;
  FILE *log_;
  std::string creationErrors_;
  OnuCounters counters_;
  Answered last_[2];  // by priority
  Upload upload_;
  uint8_t mibDataSync_ = 0;
  uint8_t alarmSequence_ = 0;
  std::optional<daemon::Notice> rest_;  // an AVC's attributes that did not fit its message
  bool noticeExtended_ = false;         // notifications in the format the OLT last used
};

}  // namespace omci
