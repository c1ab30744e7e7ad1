// Timers created, restarted, stopped and deleted by several threads while
// they fire, with the signals taken by those same threads and callbacks that
// manage timers of their own.  Run under ASan and TSan: a signal must never
// make the handler read a freed entry, and the list must stay consistent.
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "omci_gos.h"
#include "timer_dispatch.h"

namespace {

using gostest::ms;

std::atomic<uint32_t> gCallbacks{0};
constexpr uint32_t kMinCallbacks = 3000;
constexpr uint16_t kMinors = 8;  // timers per worker thread

// Counts, and for a timer of the callbacks' own family, replaces itself
// with a sibling: creation and deletion from the dispatch thread.
int32_t churn(uint16_t majorId, uint16_t minorId, uint32_t) {
  gCallbacks.fetch_add(1, std::memory_order_relaxed);
  if (majorId == 1000) {
    const uint16_t next = static_cast<uint16_t>((minorId + 1) % kMinors);
    (void)omci_timer_delete_by_id(majorId, minorId);
    (void)omci_timer_create(majorId, next, ms(1), 0, 0, churn, next % OMCI_TIMER_SIGNAL_COUNT);
  }
  return 0;
}

TEST(TimerStress, ChurnWhileFiring) {
  ASSERT_EQ(omci_timer_init(), GOS_OK);
  omci_timer_setSignalMask(0x7F);
  {
    gostest::Dispatcher dispatcher;
    ASSERT_EQ(omci_timer_create(1000, 0, ms(1), 0, 0, churn, 0), GOS_OK);

    constexpr int kThreads = 3;
    constexpr int kRounds = 1500;
    constexpr int kMaxRounds = 5000000;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([t] {
        omci_timer_setSignalMask(0x7F);  // interrupted by timer signals while it works
        std::minstd_rand rng(static_cast<unsigned>(t + 1));
        const auto major = static_cast<uint16_t>(t + 1);
        // At least kRounds, and on until the timers have fired a good many
        // times while the work went on (an event, not a duration).
        for (int round = 0;
             round < kRounds || (gCallbacks.load() < kMinCallbacks && round < kMaxRounds);
             ++round) {
          const auto minor = static_cast<uint16_t>(rng() % kMinors);
          const auto sigIdx = static_cast<uint32_t>(rng() % OMCI_TIMER_SIGNAL_COUNT);
          // 1 to 5 ms: busy enough to fire all the time, not a signal storm
          // that an emulated target could never drain.
          const timespec when = {0, static_cast<long>(1000000 + rng() % 4000000)};
          uint32_t s, ns;
          switch (rng() % 5) {
            case 0:
            case 1:
              (void)omci_timer_create(major, minor, when, rng() % 2, round, churn, sigIdx);
              break;
            case 2:
              (void)omci_timer_restart(major, minor, when, rng() % 2);
              break;
            case 3:
              (void)omci_timer_stop_and_delete_by_id(major, minor, &s, &ns);
              break;
            case 4:
              (void)omci_timer_delete_by_id(major, minor);
              break;
          }
        }
        for (uint16_t minor = 0; minor < kMinors; ++minor)
          (void)omci_timer_delete_by_id(major, minor);
      });
    }
    for (auto &w : workers) w.join();
    for (uint16_t minor = 0; minor < kMinors; ++minor) {
      (void)omci_timer_stop(1000, minor);
    }
  }
  EXPECT_EQ(omci_timer_deinit(), GOS_OK);
  EXPECT_GE(gCallbacks.load(), kMinCallbacks);
  printf("%u callbacks ran\n", gCallbacks.load());
  for (uint16_t major = 1; major <= 3; ++major)
    for (uint16_t minor = 0; minor < kMinors; ++minor)
      EXPECT_EQ(omci_timer_search(major, minor), nullptr);
}

}  // namespace
