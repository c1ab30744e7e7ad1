#include "clock.h"

#include <sys/sysinfo.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace qorbe::clock {
namespace {

int32_t systemNow() { return static_cast<int32_t>(::time(nullptr)); }

uint32_t systemUptime() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  return static_cast<uint32_t>(info.uptime);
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
