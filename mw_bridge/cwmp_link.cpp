/*
 * Reads, writes and removes the decimal pid files, and forwards one packet to the TR-069 client's
 * System V queue. forwardToCwmp finds the client's pid through readPidFile and parsePid, then uses
 * that pid as the message type, opens the queue and sends.
 */
#include "cwmp_link.h"

#include <fcntl.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace mw {
namespace {

constexpr const char kNoCwmpPidFile[] = "Midware_intf: cwmpclient pidfile not exists!";
constexpr const char kNoCwmpQueue[] = "Midware_intf: get cwmp msgqueue error!";
constexpr const char kSendFailed[] = "Midware_intf: send message to cwmpclient error!";

}  // namespace

// Accepts leading white space (space, and tab through carriage return) and a sign, then digits;
// anything after the digits, such as the trailing newline, is ignored. The loop allows up to
// INT_MAX + 1 so that "-2147483648" still parses to INT_MIN, while "2147483648" gets through the
// loop and is refused below.
int parsePid(const char *text, size_t len, int *pid) {
  size_t i = 0;
  while (i < len && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < len && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  size_t digits = 0;
  for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) return 0;
  }
  if (digits == 0) return 0;
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return 0;
  *pid = static_cast<int>(value);
  return 1;
}

int readPidFile(const char *path, int *pid) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // A pid file is a few bytes written at once: one read takes it whole.
  char text[32];
  ssize_t have;
  do {
    have = read(fd, text, sizeof text);
  } while (have < 0 && errno == EINTR);
  close(fd);
  // A failed read is treated as an empty file, so it gives 0, not -1.
  return parsePid(text, have > 0 ? static_cast<size_t>(have) : 0, pid);
}

int writePidFile(const char *path, int pid) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  const int ok = dprintf(fd, "%d\n", pid) > 0;
  return close(fd) == 0 && ok ? 0 : -1;
}

void removePidFile(const char *path) {
  // errno is restored so that a signal handler calling this leaves errno as the interrupted code
  // saw it.
  const int saved = errno;
  (void)unlink(path);
  errno = saved;
}

int forwardToCwmp(const uint8_t *pkt, size_t len) {
  int pid = 0;
  const int found = readPidFile(kCwmpPidFile, &pid);
  if (found < 0) {
    std::puts(kNoCwmpPidFile);
    return -1;
  }
  // A pid file with no number drops the packet without printing a line.
  if (found == 0) return -1;

  static MIDWARE_MSG msg;
  std::memset(&msg, 0, sizeof msg);
  msg.mtype = pid;
  msg.code = kCodeFromBridge;
  // Bytes past kMsgData are cut off, and the rest of data stays zero from the memset.
  std::memcpy(msg.data, pkt, len < kMsgData ? len : kMsgData);

  const int queue = msgget(kCwmpQueueKey, kQueuePerms);
  if (queue < 0) {
    std::puts(kNoCwmpQueue);
    return -1;
  }
  // Only the kMsgText bytes after mtype are passed to msgsnd. An interrupted send is retried.
  while (msgsnd(queue, &msg, kMsgText, 0) < 0) {
    if (errno == EINTR) continue;
    std::puts(kSendFailed);
    return -1;
  }
  return 0;
}

}  // namespace mw
