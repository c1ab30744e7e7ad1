// The few system calls that live beside the store in the platform library:
// running programs, the firmware version, interface queries, WAN DNS servers
// and applying the WLAN state.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "catalogue.h"
#include "gw_export.h"
#include "mib.h"
#include "store.h"

extern char **environ;

namespace {

constexpr int kMaxArgs = 256;

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Children started without waiting are reaped by a small detached thread each,
// so none stays a zombie.  When no thread can be had, the pid waits in a list
// that the next call sweeps.
std::mutex gOrphansMu;
std::vector<pid_t> gOrphans;

void *reap(void *arg) {
  (void)waitFor(static_cast<pid_t>(reinterpret_cast<intptr_t>(arg)));
  return nullptr;
}

void sweepOrphans() {
  std::lock_guard lock(gOrphansMu);
  std::erase_if(gOrphans, [](pid_t pid) {
    int status;
    return waitpid(pid, &status, WNOHANG) != 0;
  });
}

// A reaper needs little stack, but never less than the processor's minimum:
// 16 KiB here, 128 KiB on MIPS, where a smaller size makes pthread_create
// refuse.
size_t reaperStack() {
  const size_t wanted = 64 * 1024;
  const long least = sysconf(_SC_THREAD_STACK_MIN);
  return least > 0 && static_cast<size_t>(least) > wanted ? static_cast<size_t>(least) : wanted;
}

void reapLater(pid_t pid) {
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 &&
                 pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                 pthread_attr_setstacksize(&attr, reaperStack()) == 0 &&
                 pthread_create(&thread, &attr, reap,
                                reinterpret_cast<void *>(static_cast<intptr_t>(pid))) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    std::lock_guard lock(gOrphansMu);
    gOrphans.push_back(pid);
  }
}

// Starts `argv` with default signal handling and nothing blocked, whatever the
// calling thread has set up for itself.
pid_t spawn(const char *path, char *const argv[]) {
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return -1;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGCHLD);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&defaults, sig);
  pid_t pid = -1;
  if (posix_spawnattr_setsigmask(&attr, &none) == 0 &&
      posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
      posix_spawn(&pid, path, nullptr, &attr, argv, environ) != 0)
    pid = -1;
  posix_spawnattr_destroy(&attr);
  return pid;
}

bool interfaceRequest(const char *ifname, unsigned long request, ifreq &ifr) {
  if (!ifname || std::strlen(ifname) >= IFNAMSIZ) return false;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  std::memset(&ifr, 0, sizeof ifr);
  std::strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
  bool ok = ioctl(fd, request, &ifr) == 0;
  close(fd);
  return ok;
}

void dottedOrEmpty(const uint8_t *addr, char *out) {
  static const uint8_t zero[4] = {};
  if (std::memcmp(addr, zero, 4) == 0 || !inet_ntop(AF_INET, addr, out, 16)) out[0] = 0;
}

}  // namespace

extern "C" {

GW_EXPORT int va_cmd(const char *path, int count, int wait, ...) {
  if (!path || count < 0 || count > kMaxArgs) return -1;
  sweepOrphans();
  std::vector<char *> argv;
  argv.reserve(static_cast<size_t>(count) + 2);
  argv.push_back(const_cast<char *>(path));
  va_list ap;
  va_start(ap, wait);
  for (int i = 0; i < count; ++i) argv.push_back(va_arg(ap, char *));
  va_end(ap);
  argv.push_back(nullptr);
  for (int i = 1; i <= count; ++i)
    if (!argv[static_cast<size_t>(i)]) return -1;

  pid_t pid = spawn(path, argv.data());
  if (pid < 0) return -1;
  if (wait) return waitFor(pid);
  reapLater(pid);
  return 0;
}

GW_EXPORT int getSYS2Str(int kind, char *buf) {
  if (!buf || kind != SYS_FWVERSION) return -1;
  buf[0] = 0;
  return mib_get(mib::kHostFirmwareVersion, buf) ? 0 : -1;
}

GW_EXPORT char *ifGetName(int ifindex, char *buf, unsigned int len) {
  if (!buf || len == 0) return nullptr;
  buf[0] = 0;
  char name[IF_NAMESIZE];
  if (ifindex <= 0 || !if_indextoname(static_cast<unsigned>(ifindex), name)) return nullptr;
  if (std::strlen(name) >= len) return nullptr;
  std::strcpy(buf, name);
  return buf;
}

GW_EXPORT int getInAddr(const char *ifname, int kind, void *out) {
  if (!out) return 0;
  ifreq ifr;
  switch (kind) {
    case IP_ADDR:
    case SUBNET_MASK:
      if (!interfaceRequest(ifname, kind == IP_ADDR ? SIOCGIFADDR : SIOCGIFNETMASK, ifr)) return 0;
      std::memcpy(out, &reinterpret_cast<sockaddr_in *>(&ifr.ifr_addr)->sin_addr, 4);
      return 1;
    case DST_IP_ADDR:
      // Only a point-to-point link has a peer address.
      if (!interfaceRequest(ifname, SIOCGIFFLAGS, ifr) || !(ifr.ifr_flags & IFF_POINTOPOINT) ||
          !interfaceRequest(ifname, SIOCGIFDSTADDR, ifr))
        return 0;
      std::memcpy(out, &reinterpret_cast<sockaddr_in *>(&ifr.ifr_dstaddr)->sin_addr, 4);
      return 1;
    case HW_ADDR:
      if (!interfaceRequest(ifname, SIOCGIFHWADDR, ifr)) return 0;
      std::memcpy(out, &ifr.ifr_hwaddr, sizeof(sockaddr));
      return 1;
    default:
      return 0;
  }
}

GW_EXPORT int get_dns_by_wan(const void *wanRow, char *dns1, char *dns2) {
  if (dns1) dns1[0] = 0;
  if (dns2) dns2[0] = 0;
  if (!wanRow) return -1;
  const auto *row = static_cast<const uint8_t *>(wanRow);
  if (dns1) dottedOrEmpty(row + mib::kWanRowDns1, dns1);
  if (dns2) dottedOrEmpty(row + mib::kWanRowDns2, dns2);
  return 0;
}

// The host has no radios: applying the WLAN state records what a gateway
// would now run (1 radios up, 0 down) and counts the applications.
GW_EXPORT int config_WLAN(int action) {
  uint8_t off = 0;
  if (action != 1 && action != 2) return -1;
  if (action == 1 && !mib_get(MIB_WLAN_OFF, &off)) return -1;
  uint8_t applied = (action == 1 && off == 0) ? 1 : 0;
  uint32_t count = 0;
  (void)mib_get(mib::kHostWlanApplyCount, &count);
  ++count;
  return mib_set(mib::kHostWlanApplied, &applied) && mib_set(mib::kHostWlanApplyCount, &count) ? 0
                                                                                               : -1;
}

}  // extern "C"
