// Expiry-to-callback latency of the timer service (POSIX timer, signal,
// handler writing the handle to the socket pair, dispatch thread,
// omci_timer_executed_cb, callback) against a raw timer + signal + socket
// pair + reader thread doing the least the same path can do, alternating
// expiry by expiry in the same run.  Prints p50 and p99 of each and the p99
// ratio library/raw last (goal: at most 1.1).
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "omci_gos.h"

namespace {

// Counted after a warm-up: the loop runs kSamples + 100 rounds and keeps neither kind's first 100
// results.
constexpr int kSamples = 2000;  // of each kind
// One-shot delay of 1 ms in nanoseconds; it is subtracted from each measured span, so only the
// time past expiry is left.
constexpr long kDelayNs = 1000000;

// Posted once per expiry by whichever reader ran the callback; main waits on it before arming the
// next timer, so only one expiry is ever pending.
sem_t gFired;
// Time of the latest callback, stored before the post, so the waiter reads the value of the expiry
// it waited for.
std::atomic<int64_t> gFiredAt{0};

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void fired() {
  gFiredAt.store(now_ns());
  sem_post(&gFired);
}

int32_t on_timer(uint16_t, uint16_t, uint32_t) {
  fired();
  return 0;
}

// ---- the raw baseline -------------------------------------------------------
int gRawFd[2];
timer_t gRawTimer;

// Runs in signal context, touching only send and errno, and restores errno so the interrupted code
// sees its own value. The handle is read through sival_ptr, which main set to &gRawTimer.
void raw_handler(int, siginfo_t *info, void *) {
  const int saved = errno;
  const timer_t handle = *static_cast<timer_t *>(info->si_value.sival_ptr);
  (void)send(gRawFd[1], &handle, sizeof handle, MSG_DONTWAIT | MSG_NOSIGNAL);
  errno = saved;
}

// Reader thread body for either socket pair; a short read (0 after shutdown, or an error) ends the
// thread. The raw reader calls fired() only for gRawTimer's handle, while the library reader
// passes every handle to omci_timer_executed_cb.
void read_handles(int fd, bool raw) {
  for (;;) {
    timer_t handle;
    if (read(fd, &handle, sizeof handle) != static_cast<ssize_t>(sizeof handle)) return;
    if (raw) {
      if (handle == gRawTimer) fired();
    } else {
      (void)omci_timer_executed_cb(handle);
    }
  }
}

// Retries when a signal interrupts the wait, which can happen because this thread is the one left
// taking the timer signals.
void wait_fired() {
  while (sem_wait(&gFired) != 0 && errno == EINTR) {
  }
}

// Index p*(n-1), truncated: for 2000 samples, p=0.99 gives 1979.01, so index 1979 of the sorted
// copy. The vector is taken by value, so the caller's order is kept.
int64_t percentile(std::vector<int64_t> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main() {
  sem_init(&gFired, 0, 0);
  if (omci_timer_init() != GOS_OK) return 1;
  // Lies above the signals blocked below for the library (SIGRTMIN+5 through
  // SIGRTMIN+5+OMCI_TIMER_SIGNAL_COUNT-1), so the two paths never share a signal.
  const int rawSignal = SIGRTMIN + 5 + OMCI_TIMER_SIGNAL_COUNT + 1;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gRawFd) != 0) return 1;
  struct sigaction sa {};
  sa.sa_sigaction = raw_handler;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(rawSignal, &sa, nullptr);
  sigevent sev{};
  sev.sigev_notify = SIGEV_SIGNAL;
  sev.sigev_signo = rawSignal;
  sev.sigev_value.sival_ptr = &gRawTimer;
  if (timer_create(CLOCK_MONOTONIC, &sev, &gRawTimer) != 0) return 1;

  // Readers start with every timer signal blocked; this thread takes them.
  sigset_t all, old;
  sigemptyset(&all);
  for (int i = 0; i < OMCI_TIMER_SIGNAL_COUNT; ++i) sigaddset(&all, SIGRTMIN + 5 + i);
  sigaddset(&all, rawSignal);
  // New threads inherit the creating thread's mask, so blocking before starting the readers and
  // restoring afterwards leaves the timer signals to the main thread alone.
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::thread libReader(read_handles, gTimerSocketFd[0], false);
  std::thread rawReader(read_handles, gRawFd[0], true);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  const timespec delay{0, kDelayNs};
  // Armed for an hour so it stays quiet during setup; each round restarts it with the 1 ms delay.
  if (omci_timer_create(1, 1, timespec{3600, 0}, 0, 0, on_timer, 0) != GOS_OK) return 1;
  // A zero interval makes the raw timer one-shot.
  const itimerspec rawSetting{{0, 0}, delay};

  std::vector<int64_t> lib, raw;
  for (int i = 0; i < kSamples + 100; ++i) {
    int64_t start = now_ns();
    if (omci_timer_restart(1, 1, delay, 0) != GOS_OK) return 1;
    wait_fired();
    // Both kinds are timed from just before arming to the callback's timestamp.
    if (i >= 100) lib.push_back(gFiredAt.load() - start - kDelayNs);

    start = now_ns();
    if (timer_settime(gRawTimer, 0, &rawSetting, nullptr) != 0) return 1;
    wait_fired();
    if (i >= 100) raw.push_back(gFiredAt.load() - start - kDelayNs);
  }

  // Shutdown makes the readers' blocking reads return 0, which ends their loops so that join
  // returns.
  shutdown(gRawFd[0], SHUT_RDWR);
  shutdown(gTimerSocketFd[0], SHUT_RDWR);
  libReader.join();
  rawReader.join();
  (void)timer_delete(gRawTimer);
  (void)omci_timer_deinit();

  // Nanoseconds divided by 1000 give microseconds for printing.
  const double libP50 = static_cast<double>(percentile(lib, 0.50)) / 1000;
  const double libP99 = static_cast<double>(percentile(lib, 0.99)) / 1000;
  const double rawP50 = static_cast<double>(percentile(raw, 0.50)) / 1000;
  const double rawP99 = static_cast<double>(percentile(raw, 0.99)) / 1000;
  printf("timer expiry to callback, 1 ms one-shot, %d expiries each, alternating\n", kSamples);
  printf("  omci_timer (signal, socket pair, dispatch thread): p50 %.1f us, p99 %.1f us\n", libP50,
         libP99);
  printf("  raw timer + signal + socket pair (baseline):       p50 %.1f us, p99 %.1f us\n", rawP50,
         rawP99);
  printf("  ratio p50 library/raw: %.3f\n", libP50 / rawP50);
  printf("ratio p99 library/raw: %.3f (goal <= 1.1)\n", libP99 / rawP99);
  return 0;
}
