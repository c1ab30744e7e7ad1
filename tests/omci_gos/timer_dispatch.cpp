/*
 * Runs a dispatch loop on its own thread: each timer handle read from gTimerSocketFd[0] is counted
 * and passed to omci_timer_executed_cb. Dispatcher::record is given to timers as their callback;
 * it appends each call to a process-wide list under gMutex and wakes waiters. The list and lock
 * are globals because record is a plain function with no object, and each new Dispatcher clears
 * the list. Tests read results through wait_for, fired and handles_read, and the destructor stops
 * the thread through a pipe.
 */
#include "timer_dispatch.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "omci_gos.h"

namespace gostest {

namespace {
std::mutex gMutex;
std::condition_variable gChanged;
std::vector<Fired> gFired;
}  // namespace

// ms(1500) gives {1, 500000000}: whole seconds, then the remainder in nanoseconds.
struct timespec ms(long milliseconds) {
  return {milliseconds / 1000, (milliseconds % 1000) * 1000000};
}

Dispatcher::Dispatcher() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gFired.clear();
  }
  if (pipe(stopPipe_) != 0) abort();
  // Born with the timer signals blocked: otherwise it could take one before
  // its first line runs, behind the back of a test that waits for it.
  sigset_t timers, old;
  sigemptyset(&timers);
  for (int i = 0; i < OMCI_TIMER_SIGNAL_COUNT; ++i) sigaddset(&timers, SIGRTMIN + 5 + i);
  // A new thread starts with its creator's mask, so the signals are blocked only while the thread
  // is created, and the caller's old mask is then restored.
  pthread_sigmask(SIG_BLOCK, &timers, &old);
  thread_ = std::thread([this] { run(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

Dispatcher::~Dispatcher() {
  (void)!write(stopPipe_[1], "x", 1);
  thread_.join();
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

int32_t Dispatcher::record(uint16_t majorId, uint16_t minorId, uint32_t userData) {
  std::lock_guard<std::mutex> lock(gMutex);
  gFired.push_back({majorId, minorId, userData, std::this_thread::get_id()});
  gChanged.notify_all();
  return static_cast<int32_t>(userData);
}

void Dispatcher::run() {
  // The dispatch thread takes no timer signals itself.
  omci_timer_setSignalMask(0);
  for (;;) {
    pollfd fds[2] = {{gTimerSocketFd[0], POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // A failed poll, such as one interrupted by a timer signal, is simply retried.
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    timer_t handle;
    size_t got = 0;
    // A handle may arrive in pieces, so reads continue until all its bytes are in; end of stream
    // or an error ends the thread.
    while (got < sizeof handle) {
      const ssize_t n =
          read(gTimerSocketFd[0], reinterpret_cast<char *>(&handle) + got, sizeof handle - got);
      if (n <= 0) return;
      got += static_cast<size_t>(n);
    }
    {
      // The count is kept under gMutex because other threads read it through handles_read, and the
      // lock is released before the callback because record takes the same non-recursive mutex.
      std::lock_guard<std::mutex> lock(gMutex);
      ++handles_;
    }
    (void)omci_timer_executed_cb(handle);
  }
}

bool Dispatcher::wait_for(size_t n) {
  std::unique_lock<std::mutex> lock(gMutex);
  // The predicate form copes with spurious wakeups and returns at once if n callbacks have already
  // run.
  return gChanged.wait_for(lock, std::chrono::seconds(10), [n] { return gFired.size() >= n; });
}

std::vector<Fired> Dispatcher::fired() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gFired;
}

size_t Dispatcher::handles_read() {
  std::lock_guard<std::mutex> lock(gMutex);
  return handles_;
}

}  // namespace gostest
