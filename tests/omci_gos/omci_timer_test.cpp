// Timer service: real POSIX timers, real signals, the real socket pair, and a
// dispatch thread as the OMCI daemon runs one.  Timers are short and every
// wait ends on an event.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>

#include "child.h"
#include "omci_gos.h"
#include "timer_dispatch.h"

namespace {

using gostest::Dispatcher;
using gostest::ms;

// One bit per signal index, bits 0 to 6. Passing it to omci_timer_setSignalMask unblocks all seven
// timer signals in the calling thread; passing 0 blocks them all.
constexpr uint32_t kAllSignals = 0x7F;

// Index 0 maps to SIGRTMIN + 5 and index 2 to SIGRTMIN + 7, the same numbering the dispatcher
// blocks; -1 and 7 give the numbers just outside the seven.
int timer_signal(int index) { return SIGRTMIN + 5 + index; }

// Armed means timer_gettime reports a nonzero time to the next expiry. A one-shot that has already
// expired and a stopped timer both report zero.
bool armed(const OMCI_TIMER_ENTRY_T *e) {
  itimerspec its{};
  EXPECT_EQ(timer_gettime(e->timerHandle, &its), 0);
  return its.it_value.tv_sec != 0 || its.it_value.tv_nsec != 0;
}

size_t count_of(const std::vector<gostest::Fired> &fired, uint16_t majorId, uint16_t minorId) {
  size_t n = 0;
  // Each bool adds 1 when both ids match.
  for (const auto &f : fired) n += f.majorId == majorId && f.minorId == minorId;
  return n;
}

using Handler = void (*)(int, siginfo_t *, void *);

// A null new action makes sigaction only read the current one, so a test can call the service's
// handler directly with a siginfo_t it captured.
Handler installed_handler(int signo) {
  struct sigaction sa {};
  sigaction(signo, nullptr, &sa);
  return sa.sa_sigaction;
}

// Lets the timer (majorId, minorId) expire once with its signal blocked in
// every thread, and takes the signal's information record.
siginfo_t capture_expiry(uint16_t majorId, uint16_t minorId, uint32_t sigIdx) {
  siginfo_t info{};
  // The timer signals are blocked before the timer exists, so the 1 ms expiry stays pending
  // instead of reaching the handler and the socket.
  omci_timer_setSignalMask(0);
  EXPECT_EQ(omci_timer_create(majorId, minorId, ms(1), 0, 0, Dispatcher::record, sigIdx), GOS_OK);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, timer_signal(static_cast<int>(sigIdx)));
  // sigtimedwait removes the pending signal from the queue, and the 10 s limit ends the wait if
  // the signal never comes.
  const timespec limit{10, 0};
  EXPECT_EQ(sigtimedwait(&set, &info, &limit), timer_signal(static_cast<int>(sigIdx)))
      << strerror(errno);
  // Restores the fixture's mask so that later expiries reach the handler again.
  omci_timer_setSignalMask(kAllSignals);
  return info;
}

class Timer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Init must come first: the dispatcher's thread polls gTimerSocketFd[0] from the moment it
    // starts.
    ASSERT_EQ(omci_timer_init(), GOS_OK);
    omci_timer_setSignalMask(kAllSignals);
    dispatcher = std::make_unique<Dispatcher>();
  }
  void TearDown() override {
    // The dispatcher is destroyed before deinit, so its thread has stopped reading the socket
    // before the service closes it.
    dispatcher.reset();
    EXPECT_EQ(omci_timer_deinit(), GOS_OK);
  }

  // Fires a one-shot marker timer on signal index sigIdx and waits for its
  // callback: every handle sent before it on that signal has been dispatched.
  void settle(uint32_t sigIdx = 0) {
    const size_t before = dispatcher->fired().size();
    ASSERT_EQ(omci_timer_create(0xFFFF, 0xFFFF, ms(1), 0, 0, Dispatcher::record, sigIdx), GOS_OK);
    ASSERT_TRUE(dispatcher->wait_for(before + 1));
    // The marker is deleted so the next settle can create the same pair; creating a live pair a
    // second time fails as a duplicate.
    ASSERT_EQ(omci_timer_delete_by_id(0xFFFF, 0xFFFF), GOS_OK);
  }

  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(Timer, OneShotRunsItsCallbackOnceOnTheDispatchThread) {
  // ms(20) is {0, 20000000}, a one-shot that carries userData 0xABCD.
  ASSERT_EQ(omci_timer_create(1, 2, ms(20), 0, 0xABCD, Dispatcher::record, 0), GOS_OK);
  ASSERT_TRUE(dispatcher->wait_for(1));
  const auto fired = dispatcher->fired();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].majorId, 1);
  EXPECT_EQ(fired[0].minorId, 2);
  EXPECT_EQ(fired[0].userData, 0xABCDu);
  // The callback runs on the dispatch thread through omci_timer_executed_cb, not inside the signal
  // handler, and exactly one handle crossed the socket.
  EXPECT_EQ(fired[0].thread, dispatcher->thread_id());
  EXPECT_EQ(dispatcher->handles_read(), 1u);

  // The entry stays, disarmed, until deleted.
  const OMCI_TIMER_ENTRY_T *e = omci_timer_search(1, 2);
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(armed(e));
  EXPECT_EQ(e->callback, Dispatcher::record);
  EXPECT_EQ(omci_timer_delete_by_id(1, 2), GOS_OK);
  EXPECT_EQ(omci_timer_search(1, 2), nullptr);
}

TEST_F(Timer, EachSignalIndexRaisesItsOwnSignal) {
  // Each index uses its own minor id, so no create meets a pair that already exists, and each
  // timer is deleted before the next.
  for (uint32_t idx = 0; idx < OMCI_TIMER_SIGNAL_COUNT; ++idx) {
    const siginfo_t info = capture_expiry(10, static_cast<uint16_t>(idx), idx);
    EXPECT_EQ(info.si_signo, timer_signal(static_cast<int>(idx)));
    EXPECT_EQ(omci_timer_delete_by_id(10, static_cast<uint16_t>(idx)), GOS_OK);
  }
}

TEST_F(Timer, SignalMaskReplacesTheThreadsMask) {
  // A thread of its own, so the test thread's mask stays as it was.
  std::thread([] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // 0x05 sets bits 0 and 2, so those two signals end up unblocked and the other five blocked.
    // SIGUSR1, blocked just before, is unblocked as well, which shows the whole mask is replaced
    // rather than added to.
    EXPECT_EQ(omci_timer_setSignalMask(0x05), GOS_OK);
    pthread_sigmask(SIG_BLOCK, nullptr, &set);
    for (int idx = 0; idx < OMCI_TIMER_SIGNAL_COUNT; ++idx)
      EXPECT_EQ(sigismember(&set, timer_signal(idx)), idx == 0 || idx == 2 ? 0 : 1) << idx;
    EXPECT_EQ(sigismember(&set, SIGUSR1), 0);
  }).join();
}

TEST_F(Timer, ExistingPairIsLeftUntouched) {
  ASSERT_EQ(omci_timer_create(3, 4, ms(20), 0, 111, Dispatcher::record, 0), GOS_OK);
  // The second create differs in every argument, yet it must fail and leave the first entry as it
  // was: the fired userData 111 and the disarmed one-shot show that.
  EXPECT_EQ(omci_timer_create(3, 4, ms(1), 1, 222, Dispatcher::record, 1), GOS_ERR_DUPLICATE);
  ASSERT_TRUE(dispatcher->wait_for(1));
  EXPECT_EQ(dispatcher->fired()[0].userData, 111u);
  EXPECT_FALSE(armed(omci_timer_search(3, 4)));  // still the one-shot
}

TEST_F(Timer, PeriodicFiresUntilStoppedAndRestartsAsOneShot) {
  ASSERT_EQ(omci_timer_create(5, 6, ms(5), 1, 7, Dispatcher::record, 0), GOS_OK);
  // A 5 ms period: three callbacks show that the timer reloads.
  ASSERT_TRUE(dispatcher->wait_for(3));
  ASSERT_EQ(omci_timer_stop(5, 6), GOS_OK);
  EXPECT_FALSE(armed(omci_timer_search(5, 6)));
  // settle drains every handle sent before the stop, so the count taken next cannot grow later.
  settle();
  const size_t stopped = count_of(dispatcher->fired(), 5, 6);

  // Restarting with periodic 0 arms the timer once; exactly one more callback for (5, 6) after
  // another settle shows it did not keep its periodic setting.
  ASSERT_EQ(omci_timer_restart(5, 6, ms(5), 0), GOS_OK);
  EXPECT_TRUE(armed(omci_timer_search(5, 6)));
  const size_t total = dispatcher->fired().size();
  ASSERT_TRUE(dispatcher->wait_for(total + 1));
  EXPECT_FALSE(armed(omci_timer_search(5, 6)));
  settle();
  EXPECT_EQ(count_of(dispatcher->fired(), 5, 6), stopped + 1);
  // The userData given at create survives both stop and restart.
  EXPECT_EQ(omci_timer_search(5, 6)->userData, 7u);
}

TEST_F(Timer, StopAndDeleteReportsTheTimeThatWasLeft) {
  ASSERT_EQ(omci_timer_create(7, 8, timespec{10, 0}, 0, 0, Dispatcher::record, 0), GOS_OK);
  uint32_t s = 99, ns = 99;
  // Each null output is refused with GOS_ERR_PARAM, and the entry stays.
  EXPECT_EQ(omci_timer_stop_and_delete_by_id(7, 8, nullptr, &ns), GOS_ERR_PARAM);
  EXPECT_EQ(omci_timer_stop_and_delete_by_id(7, 8, &s, nullptr), GOS_ERR_PARAM);
  ASSERT_NE(omci_timer_search(7, 8), nullptr);

  ASSERT_EQ(omci_timer_stop_and_delete_by_id(7, 8, &s, &ns), GOS_OK);
  // The time left is in nanoseconds. A 10 s timer read a moment after it starts gives just under
  // 10000000000, so the value must lie in (9 s, 10 s] with ns below one second.
  const uint64_t left = uint64_t{s} * 1000000000u + ns;
  EXPECT_GT(left, 9000000000u);
  EXPECT_LE(left, 10000000000u);
  EXPECT_LT(ns, 1000000000u);
  EXPECT_EQ(omci_timer_search(7, 8), nullptr);

  // A stopped timer had nothing left.
  ASSERT_EQ(omci_timer_create(7, 9, timespec{10, 0}, 1, 0, Dispatcher::record, 0), GOS_OK);
  // A stopped timer reports 0 s and 0 ns left.
  ASSERT_EQ(omci_timer_stop(7, 9), GOS_OK);
  ASSERT_EQ(omci_timer_stop_and_delete_by_id(7, 9, &s, &ns), GOS_OK);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(ns, 0u);
}

TEST_F(Timer, MissingPairsAndBadArguments) {
  uint32_t s, ns;
  struct Case {
    const char *name;
    int32_t result;
    int32_t want;
  };
  // Each result is computed in order while the array is built, before any check runs. delete_by_id
  // reports GOS_FAIL for a missing pair, where the other calls report GOS_ERR_NOT_FOUND.
  const Case cases[] = {
      {"delete_by_id missing", omci_timer_delete_by_id(1, 1), GOS_FAIL},
      {"stop missing", omci_timer_stop(1, 1), GOS_ERR_NOT_FOUND},
      {"restart missing", omci_timer_restart(1, 1, ms(1), 0), GOS_ERR_NOT_FOUND},
      {"stop_and_delete missing", omci_timer_stop_and_delete_by_id(1, 1, &s, &ns),
       GOS_ERR_NOT_FOUND},
      {"delete_by_entry null", omci_timer_delete_by_entry(nullptr), GOS_ERR_PARAM},
      // Index 7 has no handler: its signal's default action would end the process.
      {"signal index 7", omci_timer_create(1, 1, ms(1), 0, 0, Dispatcher::record, 7), GOS_FAIL},
  };
  for (const auto &c : cases) EXPECT_EQ(c.result, c.want) << c.name;
  // The refused create on index 7 left no entry behind.
  EXPECT_EQ(omci_timer_search(1, 1), nullptr);
}

TEST_F(Timer, HandlesOfDeletedOrCallbacklessTimersRunNothing) {
  ASSERT_EQ(omci_timer_create(9, 9, timespec{100, 0}, 0, 0x55, Dispatcher::record, 0), GOS_OK);
  // A 100 s timer does not expire during the test; its handle is passed straight to
  // omci_timer_executed_cb.
  const timer_t live = omci_timer_search(9, 9)->timerHandle;
  EXPECT_EQ(omci_timer_executed_cb(live), 0x55);  // the callback's own result
  ASSERT_EQ(omci_timer_delete_by_id(9, 9), GOS_OK);
  // After the delete the same handle finds no entry, so 0 comes back and no callback runs.
  EXPECT_EQ(omci_timer_executed_cb(live), 0);

  ASSERT_EQ(omci_timer_create(9, 10, timespec{100, 0}, 0, 0x66, nullptr, 0), GOS_OK);
  EXPECT_EQ(omci_timer_executed_cb(omci_timer_search(9, 10)->timerHandle), 0);
  // Only the direct call with 0x55 was recorded; the entry with a null callback ran nothing.
  EXPECT_EQ(dispatcher->fired().size(), 1u);
}

TEST_F(Timer, HandlerSendsOnlyForItsSignalsAndLiveTimers) {
  // A real siginfo_t for index 2. sigtimedwait took its signal, so nothing has reached the socket
  // yet.
  const siginfo_t captured = capture_expiry(11, 1, 2);
  const Handler handler = installed_handler(timer_signal(2));
  siginfo_t info = captured;

  handler(timer_signal(2), &info, nullptr);  // as delivered: one handle
  ASSERT_TRUE(dispatcher->wait_for(1));
  // SIGRTMIN + 4 and SIGRTMIN + 12 fall outside the seven and must send nothing.
  handler(timer_signal(-1), &info, nullptr);  // numbers outside the seven
  handler(timer_signal(7), &info, nullptr);
  ASSERT_EQ(omci_timer_delete_by_id(11, 1), GOS_OK);
  handler(timer_signal(2), &info, nullptr);  // its timer is gone
  // Another timer that may take the same slot and even the same kernel id.
  ASSERT_EQ(omci_timer_create(11, 2, timespec{100, 0}, 0, 0, Dispatcher::record, 2), GOS_OK);
  handler(timer_signal(2), &info, nullptr);
  // The marker goes on index 2, behind anything the ignored calls might have sent.
  settle(2);
  EXPECT_EQ(dispatcher->handles_read(), 2u);  // the first, and the marker's
  EXPECT_EQ(count_of(dispatcher->fired(), 11, 1), 1u);
  EXPECT_EQ(count_of(dispatcher->fired(), 11, 2), 0u);
}

TEST_F(Timer, SignalQueuedWhenItsTimerIsDeletedIsDropped) {
  // With all seven signals blocked, the 1 ms expiry stays pending. The loop checks sigpending
  // every 1 ms for up to 10000 rounds, about 10 s.
  omci_timer_setSignalMask(0);
  ASSERT_EQ(omci_timer_create(12, 1, ms(1), 0, 0, Dispatcher::record, 0), GOS_OK);
  sigset_t pending;
  for (int i = 0; i < 10000; ++i) {
    sigpending(&pending);
    if (sigismember(&pending, timer_signal(0))) break;
    usleep(1000);
  }
  ASSERT_TRUE(sigismember(&pending, timer_signal(0)));
  // The delete happens while the signal is still pending, so the handler sees the signal only
  // after its timer is gone.
  ASSERT_EQ(omci_timer_delete_by_id(12, 1), GOS_OK);
  omci_timer_setSignalMask(kAllSignals);  // whatever is still queued arrives now
  settle();
  EXPECT_EQ(count_of(dispatcher->fired(), 12, 1), 0u);
  EXPECT_EQ(dispatcher->handles_read(), 1u);  // the marker's only
}

// Callbacks run without the list lock and may manage timers, their own included.
int32_t reschedule(uint16_t majorId, uint16_t minorId, uint32_t) {
  // The new timer (majorId, minorId + 1) is a one-shot on index 1 with userData 42 and the
  // recording callback. The callback's own timer is then stopped, re-armed for 100 s and deleted,
  // all from inside its own callback.
  EXPECT_EQ(omci_timer_create(majorId, minorId + 1, ms(1), 0, 42, Dispatcher::record, 1), GOS_OK);
  EXPECT_EQ(omci_timer_stop(majorId, minorId), GOS_OK);
  EXPECT_EQ(omci_timer_restart(majorId, minorId, timespec{100, 0}, 0), GOS_OK);
  EXPECT_EQ(omci_timer_delete_by_id(majorId, minorId), GOS_OK);
  return 0;
}

TEST_F(Timer, CallbackMayCreateStopAndDeleteTimers) {
  // (20, 1) is periodic at 2 ms and its callback records nothing, so the first recorded call has
  // to come from the (20, 2) timer it created.
  ASSERT_EQ(omci_timer_create(20, 1, ms(2), 1, 0, reschedule, 0), GOS_OK);
  ASSERT_TRUE(dispatcher->wait_for(1));
  const auto fired = dispatcher->fired();
  EXPECT_EQ(fired[0].minorId, 2);
  EXPECT_EQ(fired[0].userData, 42u);
  // Deleted during its first callback, so any later expiry finds no entry.
  EXPECT_EQ(omci_timer_search(20, 1), nullptr);
}

// No fixture here, so the test runs init and deinit itself.
TEST(TimerService, DeinitDeletesEverythingAndInitStartsAgain) {
  ASSERT_EQ(omci_timer_init(), GOS_OK);
  ASSERT_GE(gTimerSocketFd[0], 0);
  ASSERT_GE(gTimerSocketFd[1], 0);
  // Five periodic timers of 1 to 5 ms on indices 0 to 4, with no callback; deinit has to remove
  // them while they keep firing.
  for (uint16_t i = 0; i < 5; ++i)
    ASSERT_EQ(omci_timer_create(30, i, ms(1 + i), 1, 0, nullptr, i), GOS_OK);
  ASSERT_EQ(omci_timer_deinit(), GOS_OK);
  EXPECT_EQ(gTimerSocketFd[0], -1);
  EXPECT_EQ(gTimerSocketFd[1], -1);
  for (uint16_t i = 0; i < 5; ++i) EXPECT_EQ(omci_timer_search(30, i), nullptr);
  // Deinit puts every timer signal back to its default action.
  for (int idx = 0; idx < OMCI_TIMER_SIGNAL_COUNT; ++idx) {
    struct sigaction sa {};
    sigaction(timer_signal(idx), nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_DFL) << idx;
  }

  ASSERT_EQ(omci_timer_init(), GOS_OK);
  EXPECT_GE(gTimerSocketFd[0], 0);
  struct sigaction sa {};
  sigaction(timer_signal(6), nullptr, &sa);
  // Re-init installs the handler again. SA_SIGINFO is required for the three-argument handler that
  // receives a siginfo_t.
  EXPECT_EQ(sa.sa_flags & (SA_SIGINFO | SA_RESTART), SA_SIGINFO | SA_RESTART);
  EXPECT_EQ(omci_timer_deinit(), GOS_OK);
}

TEST(TimerService, ReportsItsFailuresOnStandardOutput) {
  auto child = gostest::run_in_child([] {
    // Descriptors 0, 1 and 2 hold the standard streams, so a limit of 3 leaves none for the pair:
    // init prints its message and returns 1.
    const rlimit few{3, 3};  // no descriptors left for the socket pair
    setrlimit(RLIMIT_NOFILE, &few);
    printf("%d\n", omci_timer_init());
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.out, "Init OMCI timer socket fail\n1\n");

  child = gostest::run_in_child([] {
    omci_timer_init();
    const siginfo_t captured = capture_expiry(40, 1, 0);
    close(gTimerSocketFd[0]);  // the reader has gone
    siginfo_t info = captured;
    // The send fails with EPIPE, errno 32. The child still prints alive and exits with 0, so the
    // failure is reported and the process carries on.
    installed_handler(timer_signal(0))(timer_signal(0), &info, nullptr);
    printf("alive\n");
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.out, "Error send: 32 Broken pipe\nalive\n");
}

}  // namespace
