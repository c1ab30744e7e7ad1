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
  file_ = std::fopen(path.c_str(), "ae");
  return file_ != nullptr;
}

void Record::add(Exchange &e, const std::string &answer) {
  e.seq = ++seq_;
  e.time = nowSeconds();
  time_t whole = static_cast<time_t>(e.time);
  struct tm tm {};
  localtime_r(&whole, &tm);
  std::printf("%02d:%02d:%02d.%03d #%d %s %s %s <- %s\n             #%d %s -> %d %s\n", tm.tm_hour,
              tm.tm_min, tm.tm_sec, static_cast<int>((e.time - static_cast<double>(whole)) * 1000),
              e.seq, e.server.c_str(), e.path.c_str(), e.method.c_str(), e.body.c_str(), e.seq,
              e.step.c_str(), e.status, answer.c_str());
  std::fflush(stdout);
  if (!file_) return;
  std::fprintf(file_,
               "{\"seq\":%d,\"time\":%.3f,\"server\":\"%s\",\"port\":%d,\"path\":%s,"
               "\"method\":%s,\"body\":%s,\"step\":%s,\"status\":%d}\n",
               e.seq, e.time, e.server.c_str(), e.port, jsonQuote(e.path).c_str(),
               jsonQuote(e.method).c_str(), jsonQuote(e.body).c_str(), jsonQuote(e.step).c_str(),
               e.status);
  std::fflush(file_);
}

}  // namespace qsim
