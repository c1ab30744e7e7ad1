/*
 * Runs the agent's clock seam on a virtual time that moves only when every participating thread
 * sleeps. One process-wide instance, reached through gClock, serves both the test and the agent's
 * seam calls in kOps; every member reads or writes its times under mu_, and cv_ wakes sleepers and
 * waiting tests alike. Sleepers record absolute wake times in wakes_; advanceLocked moves nowMs_
 * to the earliest one above now but not past limitMs_, and settledLocked reports when no such step
 * remains. Uptime is kept as nowMs_ minus bootMs_.
 */
#include "virtual_clock.h"

#include "clock.h"

namespace qtest {
namespace {

// Set once by install; the seam functions below dereference it, so install must come before the
// agent's first clock call.
VirtualClock *gClock = nullptr;

int32_t opNow() { return gClock->now(); }
uint32_t opUptime() { return gClock->uptime(); }
void opSleepMs(uint32_t ms) { gClock->sleepMs(ms); }
void opBegin() { gClock->threadBegin(); }
void opEnd() { gClock->threadEnd(); }

constexpr qorbe::clock::Ops kOps{opNow, opUptime, opSleepMs, opBegin, opEnd};

}  // namespace

// bootMs_ places boot uptimeSeconds back: epoch 1000 with uptime 60 gives bootMs_ 940000, so
// uptime() answers 60; limitMs_ equal to now keeps time still.
VirtualClock::VirtualClock(int64_t epochSeconds, uint32_t uptimeSeconds)
    : nowMs_(epochSeconds * 1000),
      bootMs_(epochSeconds * 1000 - int64_t{uptimeSeconds} * 1000),
      limitMs_(epochSeconds * 1000) {}

// A later call keeps the existing clock and its times, ignoring the arguments, but installs the
// seam again.
VirtualClock &VirtualClock::install(int64_t epochSeconds, uint32_t uptimeSeconds) {
  if (!gClock) gClock = new VirtualClock(epochSeconds, uptimeSeconds);
  qorbe::clock::install(&kOps);
  return *gClock;
}

VirtualClock &VirtualClock::get() { return *gClock; }

int32_t VirtualClock::now() {
  std::lock_guard lock(mu_);
  return static_cast<int32_t>(nowMs_ / 1000);
}

int64_t VirtualClock::nowMs() {
  std::lock_guard lock(mu_);
  return nowMs_;
}

uint32_t VirtualClock::uptime() {
  std::lock_guard lock(mu_);
  return static_cast<uint32_t>((nowMs_ - bootMs_) / 1000);
}

void VirtualClock::setUptime(uint32_t seconds) {
  std::lock_guard lock(mu_);
  bootMs_ = nowMs_ - int64_t{seconds} * 1000;
}

void VirtualClock::jumpTo(int64_t epochSeconds) {
  std::lock_guard lock(mu_);
  int64_t up = nowMs_ - bootMs_;
  nowMs_ = epochSeconds * 1000;
  bootMs_ = nowMs_ - up;
  cv_.notify_all();
}

int VirtualClock::asleepLocked() const {
  int n = 0;
  for (int64_t wake : wakes_)
    if (wake > nowMs_) ++n;
  return n;
}

bool VirtualClock::settledLocked() const {
  if (participants_ <= 0) return true;
  if (asleepLocked() < participants_) return false;
  auto next = wakes_.upper_bound(nowMs_);
  return next == wakes_.end() || *next > limitMs_;
}

void VirtualClock::advanceLocked() {
  if (participants_ <= 0 || asleepLocked() < participants_) return;
  auto next = wakes_.upper_bound(nowMs_);
  if (next == wakes_.end() || *next > limitMs_) {
    cv_.notify_all();  // settled: tell the test
    return;
  }
  nowMs_ = *next;
  cv_.notify_all();
}

void VirtualClock::sleepMs(uint32_t ms) {
  std::unique_lock lock(mu_);
  auto [it, fresh] = threadNumbers_.try_emplace(std::this_thread::get_id(),
                                                static_cast<int>(threadNumbers_.size()));
  (void)fresh;
  history_.push_back({it->second, nowMs_, ms});
  // A zero sleep still waits 1 ms: a wake equal to now would not count as asleep, and time could
  // never advance.
  int64_t wake = nowMs_ + (ms ? ms : 1);
  auto mine = wakes_.insert(wake);
  advanceLocked();
  cv_.wait(lock, [&] { return nowMs_ >= wake; });
  wakes_.erase(mine);
}

void VirtualClock::threadBegin() {
  std::lock_guard lock(mu_);
  ++participants_;
}

void VirtualClock::threadEnd() {
  std::lock_guard lock(mu_);
  --participants_;
  advanceLocked();
  cv_.notify_all();
}

void VirtualClock::join() { threadBegin(); }
void VirtualClock::leave() { threadEnd(); }

void VirtualClock::setLimit(int64_t epochSeconds) {
  std::lock_guard lock(mu_);
  // Saturates instead of overflowing the multiplication.
  limitMs_ = epochSeconds >= INT64_MAX / 1000 ? INT64_MAX : epochSeconds * 1000;
  advanceLocked();
}

bool VirtualClock::runUntil(int64_t epochSeconds, std::chrono::milliseconds bound) {
  setLimit(epochSeconds);
  return waitSettled(bound);
}

bool VirtualClock::waitSettled(std::chrono::milliseconds bound) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return settledLocked(); });
}

bool VirtualClock::waitIdle(std::chrono::milliseconds bound) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return participants_ <= 0; });
}

std::vector<VirtualClock::Sleep> VirtualClock::sleeps() {
  std::lock_guard lock(mu_);
  return history_;
}

int VirtualClock::participants() {
  std::lock_guard lock(mu_);
  return participants_;
}

}  // namespace qtest
