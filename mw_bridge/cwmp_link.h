// The TR-069 client's side of the bridge: the queue message both directions
// use, the pid files that name the processes, and forwarding one packet to
// the client.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "packet.h"

namespace mw {

constexpr int kCwmpQueueKey = 1357;
constexpr int kQueuePerms = 0666;
// code of every message the bridge sends, and of a message the child writes to the socket.
constexpr int32_t kCodeFromBridge = 30;
constexpr int32_t kCodeToMidware = 1;

constexpr char kParentPidFile[] = "/var/run/midintfmain.pid";
constexpr char kChildPidFile[] = "/var/run/mwintf.pid";
constexpr char kCwmpPidFile[] = "/var/run/cwmpmidproc.pid";

constexpr size_t kMsgData = 2052;
// The queue message.  mtype is the kernel's `long`: 4 bytes on the gateway,
// 8 here; what follows it (the text the queue calls send and receive) is the
// same 2056 bytes on both.
struct MIDWARE_MSG {
  long mtype;
  int32_t code;
  uint8_t data[kMsgData];
};
constexpr size_t kMsgText = sizeof(int32_t) + kMsgData;
static_assert(kMsgText == 2056);
static_assert(offsetof(MIDWARE_MSG, code) == sizeof(long));
static_assert(offsetof(MIDWARE_MSG, data) == sizeof(long) + 4);
static_assert(sizeof(MIDWARE_MSG) == sizeof(long) + kMsgText);
static_assert(kPacketMax <= kMsgData);

// Reads a process id written as decimal text.  1 with *pid set, 0 when the
// file holds no number (or one outside int), -1 when it cannot be opened.
// Async-signal-safe.
int readPidFile(const char *path, int *pid);

// Writes "%d\n"; 0, or -1 when the file cannot be opened or written.
int writePidFile(const char *path, int pid);

// Removes a pid file if it exists.  Async-signal-safe.
void removePidFile(const char *path);

// The pid file text parser itself (also used by the peers and the fuzz target).
int parsePid(const char *text, size_t len, int *pid);

// Sends the packet (len bytes) to the TR-069 client named by its pid file,
// reading the file and opening the queue anew each time so that a restarted
// client is found.  0 when sent; -1 when dropped, with the message saying why.
int forwardToCwmp(const uint8_t *pkt, size_t len);

}  // namespace mw
