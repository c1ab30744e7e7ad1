// The record of every exchange: a readable line per message and per answer
// on standard output and, with --record, one JSON line per message.
// Not thread-safe: the caller holds the simulator's lock, so that numbers
// follow the order in which the steps were taken.
#pragma once

#include <cstdio>
#include <string>

namespace qsim {

struct Exchange {
  int seq = 0;
  double time = 0;     // epoch seconds
  std::string server;  // primary, backup, speed-primary, speed-backup, second
  int port = 0;
  std::string path;
  std::string method;  // Inform0, Inform, GetResponse, Result, SpeedRequest, Download, ?
  std::string body;    // what arrived (for a download: the Range asked for)
  std::string step;    // the scenario step that answered
  int status = 0;      // the HTTP status of the answer
  // Beside the record's line: the device (its UUID; for the speed-test
  // server found by the digest it sends), what kind of exchange it was
  // (kindOf) and the answer's body.
  std::string uuid;
  std::string kind;
  std::string answer;
  bool cut = false;  // body or answer kept only in part
};

// A request as it arrived on port `port` of `server`.
Exchange arrival(const char *server, int port, const std::string &path, const std::string &method,
                 const std::string &body);

// The exchange as one line of the record (JSON, no line end).
std::string recordLine(const Exchange &e);

class Record {
 public:
  Record() = default;
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;
  ~Record();

  // Appends the JSON lines to `path`; false (errno set) when it cannot.
  bool open(const std::string &path);

  // Numbers and times `e`, then writes it; `answer` is the readable form of
  // the answer for standard output.
  void add(Exchange &e, const std::string &answer);

  int count() const { return seq_; }

 private:
  FILE *file_ = nullptr;
  int seq_ = 0;
};

double nowSeconds();

}  // namespace qsim
