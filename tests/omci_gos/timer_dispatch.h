// A dispatch thread as the OMCI daemon runs one: it reads timer handles from
// gTimerSocketFd[0] and calls omci_timer_executed_cb with each.  Tests wait
// for the callbacks it runs, bounded by a generous deadline, never by sleeps.
#pragma once

#include <time.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace gostest {

struct Fired {
  uint16_t majorId;
  uint16_t minorId;
  uint32_t userData;
  std::thread::id thread;
};

class Dispatcher {
 public:
  Dispatcher();  // after omci_timer_init
  ~Dispatcher();
  Dispatcher(const Dispatcher &) = delete;
  Dispatcher &operator=(const Dispatcher &) = delete;

  // The callback for timers under test: records the call.
  static int32_t record(uint16_t majorId, uint16_t minorId, uint32_t userData);

  // Waits until at least n callbacks ran (false after 10 s).
  bool wait_for(size_t n);
  std::vector<Fired> fired();
  size_t handles_read();
  std::thread::id thread_id() const { return thread_.get_id(); }

 private:
  void run();
  std::thread thread_;
  int stopPipe_[2] = {-1, -1};
  size_t handles_ = 0;
};

struct timespec ms(long milliseconds);

}  // namespace gostest
