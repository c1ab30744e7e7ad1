// What the soak reads back: the simulator's record (one JSON line per
// message that reached it) and the run log of the agent's children (one
// JSON line per start and per end, written by the time shim).  Both are
// outside input to the runner: every line is read on its own, a line that
// is not what it should be is counted and shown, never trusted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace soak {

// What a message posted to the management server is.
struct Message {
  std::string method = "?";  // "Inform" (periodic), "Inform0", "Result", "GetResponse", "?"
  std::string objectPath;    // a result's "ObjectPath"
  int64_t id = 0;            // a result's "ID": with the path, the same on every retry
  int taskStatus = -1;       // a result's "TaskStatus"
  // A result's identity across its retries.
  std::string key() const { return objectPath + "#" + std::to_string(id); }
};

// Reads a message's JSON text; method "?" for anything that is not one.
Message readMessage(std::string_view json);

// One line of the simulator's record.
struct Arrival {
  double time = 0;     // epoch seconds, in the agent's (virtual) time
  std::string server;  // primary, backup, speed-primary, speed-backup, second
  int port = 0;
  std::string method;  // as the simulator named it
  std::string step;    // the step that answered
  int status = 0;
  Message message;  // read from the body
};

// One child of the agent, from the run log.
struct Run {
  int64_t startMs = 0;  // virtual epoch milliseconds
  int64_t endMs = -1;   // -1 while it had not ended
  int pid = 0;
  int status = -1;  // exit status (128 + signal), -1 while it had not ended
  std::vector<std::string> argv;

  std::string program() const;  // the last element of argv[0]
  std::string url() const;      // curl: the argument that is an http(s) URL
  std::string body() const;     // curl: the argument after "-d"
};

template <typename T>
struct Lines {
  std::vector<T> items;
  size_t bad = 0;        // lines that could not be read
  std::string firstBad;  // the first of them, cut to 200 characters
};

// A whole record; lines longer than kLineMax count as bad.
Lines<Arrival> parseRecord(std::string_view text);
bool parseArrival(std::string_view line, Arrival &out);

// A whole run log: each end is paired with the latest start of its pid.
Lines<Run> parseRunLog(std::string_view text);

// The port of an http(s) URL (80/443 when it names none), 0 when it has none.
int portOf(std::string_view url);

constexpr size_t kLineMax = 1 << 20;

}  // namespace soak
