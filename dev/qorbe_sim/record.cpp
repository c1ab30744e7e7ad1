/*
 * Records each exchange as a two-line readable entry on standard output and, once open() has
 * succeeded, as one appended JSON line in the record file. arrival() fills in the request fields.
 * add() then gives the exchange a running number and the current time before writing it, so
 * numbers follow the order of the calls. recordLine() builds the JSON with jsonQuote for every
 * string field.
 */
#include "record.h"

#include <chrono>
#include <ctime>

#include "message.h"

namespace qsim {

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

Record::~Record() {
  if (file_) std::fclose(file_);
}

bool Record::open(const std::string &path) {
  // The "a" mode appends, so earlier runs' lines stay in the file; the glibc "e" flag opens it
  // close-on-exec.
  file_ = std::fopen(path.c_str(), "ae");
  return file_ != nullptr;
}

void Record::add(Exchange &e, const std::string &answer) {
  e.seq = ++seq_;
  e.time = nowSeconds();
  // The milliseconds shown are truncated, not rounded: a time of 1000.4567 gives whole 1000 and
  // 456 ms.
  time_t whole = static_cast<time_t>(e.time);
  struct tm tm {};
  localtime_r(&whole, &tm);
  std::printf("%02d:%02d:%02d.%03d #%d %s %s %s <- %s\n             #%d %s -> %d %s\n", tm.tm_hour,
              tm.tm_min, tm.tm_sec, static_cast<int>((e.time - static_cast<double>(whole)) * 1000),
              e.seq, e.server.c_str(), e.path.c_str(), e.method.c_str(), e.body.c_str(), e.seq,
              e.step.c_str(), e.status, answer.c_str());
  std::fflush(stdout);
  // Without a record file, only the standard output lines are written.
  if (!file_) return;
  std::string line = recordLine(e);
  std::fprintf(file_, "%s\n", line.c_str());
  std::fflush(file_);
}

Exchange arrival(const char *server, int port, const std::string &path, const std::string &method,
                 const std::string &body) {
  Exchange e;
  e.server = server;
  e.port = port;
  e.path = path;
  e.method = method;
  e.body = body;
  return e;
}

std::string recordLine(const Exchange &e) {
  char head[128];
  std::snprintf(head, sizeof head, "{\"seq\":%d,\"time\":%.3f,\"server\":", e.seq, e.time);
  return head + jsonQuote(e.server) + ",\"port\":" + std::to_string(e.port) +
         ",\"path\":" + jsonQuote(e.path) + ",\"method\":" + jsonQuote(e.method) +
         ",\"body\":" + jsonQuote(e.body) + ",\"step\":" + jsonQuote(e.step) +
         ",\"status\":" + std::to_string(e.status) + "}";
}

}  // namespace qsim
