#include "clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace qorbe::clock {
namespace {

int32_t systemNow() { return static_cast<int32_t>(::time(nullptr)); }

// The number sysinfo reports as uptime (boot time, whole seconds rounded up,
// as the kernel rounds it), read from the boot-time clock: the same value
// without a system call, which the location server would otherwise make on
// every pass.
uint32_t systemUptime() {
  timespec t{};
  if (clock_gettime(CLOCK_BOOTTIME, &t) != 0) return 0;
  return static_cast<uint32_t>(t.tv_sec + (t.tv_nsec != 0 ? 1 : 0));
}

void systemSleepMs(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void nothing() {}

constexpr Ops kSystem{systemNow, systemUptime, systemSleepMs, nothing, nothing};
std::atomic<const Ops *> gOps{&kSystem};

}  // namespace

void install(const Ops *ops) { gOps.store(ops ? ops : &kSystem); }

int32_t now() { return gOps.load()->now(); }
uint32_t uptime() { return gOps.load()->uptime(); }
void sleep(uint32_t seconds) { gOps.load()->sleepMs(seconds * 1000u); }
void sleepMs(uint32_t ms) { gOps.load()->sleepMs(ms); }
void threadBegin() { gOps.load()->threadBegin(); }
void threadEnd() { gOps.load()->threadEnd(); }

}  // namespace qorbe::clock
