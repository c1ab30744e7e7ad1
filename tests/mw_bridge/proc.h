// A program the test runs in the background: its standard input is a pipe the
// test writes lines to, its output is collected as it comes, and the test
// waits for what it prints (bounded by a timeout, never a bare sleep).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mwtest {

using namespace std::chrono_literals;

class Proc {
 public:
  Proc(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});
  ~Proc();
  Proc(const Proc &) = delete;
  Proc &operator=(const Proc &) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  void send(const std::string &line);
  void closeInput();
  void signal(int sig);

  std::string out();  // standard output so far
  std::string err();  // standard error so far
  // Waits until what the program printed (both streams) holds `text` at least `times` times.
  bool waitFor(const std::string &text, int times = 1, std::chrono::milliseconds limit = 10s);
  bool waitUntil(const std::function<bool()> &ready, std::chrono::milliseconds limit = 10s);
  // Waits for the end; its exit status (128 + signal), or -1 when it is still running.
  int wait(std::chrono::milliseconds limit = 10s);

 private:
  void collect(int outFd, int errFd);

  pid_t pid_ = -1;
  int in_ = -1;
  int status_ = -1;
  bool ended_ = false;
  bool drained_ = false;  // both output pipes reached their end
  std::mutex mu_;
  std::condition_variable changed_;
  std::string out_, err_;
  std::thread reader_;
};

// How often `needle` occurs in `hay`.
int count(const std::string &hay, const std::string &needle);

// Waits for a condition that others change (files, processes), checking often.
bool eventually(const std::function<bool()> &ready, std::chrono::milliseconds limit = 10s);

}  // namespace mwtest
