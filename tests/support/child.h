// A program a test starts in the background: its arguments, environment and
// standard streams chosen by the test, its output collected as it comes, every
// wait bounded and woken by what it waits for, never a bare sleep.  The child
// is reaped by the time the object goes, signalled first if it still runs, so
// no test leaves a process or a zombie behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gwtest {

using namespace std::chrono_literals;

// Where one of the child's output streams goes.
struct Sink {
  enum Kind { Collect, Inherit, Null, File, Append, Descriptor, Output };
  Kind kind = Collect;
  std::string path;  // File: created or truncated; Append: created or appended to
  int fd = -1;       // Descriptor: the test's own descriptor, shared with the child

  static Sink collect() { return {}; }                 // kept for out()/err() and waitFor()
  static Sink inherit() { return {Inherit, {}, -1}; }  // the test's own stream
  static Sink null() { return {Null, {}, -1}; }        // /dev/null
  static Sink file(std::string p) { return {File, std::move(p), -1}; }
  static Sink appendTo(std::string p) { return {Append, std::move(p), -1}; }  // created or grown
  static Sink descriptor(int d) { return {Descriptor, {}, d}; }
  static Sink output() { return {Output, {}, -1}; }  // standard error only: where stdout goes
};

struct Options {
  std::vector<std::string> env;  // NAME=VALUE entries added, each replacing its name
  bool input = true;             // standard input a pipe the test writes to, else /dev/null
  Sink out = Sink::collect();
  Sink err = Sink::collect();
  int stopSignal = SIGKILL;  // what the end of the object sends a child still running
  std::chrono::milliseconds stopBound = 10s;  // then SIGKILL follows
};

class Child {
 public:
  // Starts argv[0] (a path).  The child starts with no signal blocked and
  // SIGPIPE at its default, as from a shell, whatever the test has set.
  explicit Child(const std::vector<std::string> &argv, Options options = {});
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // Why it did not start, when it did not.
  const std::string &error() const { return error_; }

  void write(const std::string &text);  // on its standard input, whole
  void send(const std::string &line) { write(line + "\n"); }
  void closeInput();
  void signal(int sig);

  std::string out();  // collected standard output so far
  std::string err();  // collected standard error so far
  // Waits until what it printed on its collected streams holds `text` at least `times` times.
  bool waitFor(const std::string &text, int times = 1, std::chrono::milliseconds limit = 10s);
  // Waits until `ready` holds for what it printed so far (standard output, standard error).
  bool waitOutput(const std::function<bool(const std::string &, const std::string &)> &ready,
                  std::chrono::milliseconds limit = 10s);
  // Waits for the end: its exit status (128 + signal), or -1 when it is still running.
  int wait(std::chrono::milliseconds limit = 10s);
  // Sends `sig` and waits for the end as wait() does.
  int stop(int sig, std::chrono::milliseconds limit = 10s);
  bool running();

 private:
  void collect(int outFd, int errFd);

  pid_t pid_ = -1;
  int in_ = -1;
  int wake_ = -1;  // ends the collector when a grandchild keeps the pipes open
  int status_ = -1;
  bool ended_ = false;
  int stopSignal_;
  std::chrono::milliseconds stopBound_;
  std::string error_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool drained_ = true;  // every collected stream reached its end
  std::string out_, err_;
  std::thread reader_;
};

// How often `needle` occurs in `hay`, occurrences not overlapping.
int count(const std::string &hay, const std::string &needle);

// Waits for a condition that other processes change (files, the store),
// checking often, at most `limit`.
bool eventually(const std::function<bool()> &ready, std::chrono::milliseconds limit = 10s);

// Waits until a file exists (a program's ready file), at most `limit`.
bool fileAppears(const std::string &path, std::chrono::milliseconds limit = 10s);

}  // namespace gwtest
