// mw_bridge: relays packets between the admin process (a local stream
// socket) and the TR-069 client (System V queue 1357), and registers the
// relay with the client until the admin process confirms it.
//
// Two processes after start-up: the parent reads the socket and forwards to
// the queue; the child receives its messages from the queue and writes them
// to the socket.  They share nothing but the connected socket.
#include <poll.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cwmp_link.h"
#include "mib.h"
#include "packet.h"

namespace {

using namespace mw;

constexpr char kAdminSocket[] = "/var/qv/tmp/interface2sock";
constexpr unsigned kConnectRetry = 10;    // seconds between connection attempts
constexpr unsigned kFirstNotice = 10;     // seconds from start-up to the first notice
constexpr unsigned kNoticeInterval = 20;  // seconds between notices until registered
constexpr unsigned kQueueRetry = 5;       // seconds between looks for the client's queue

// What the daemon prints, in one place.
constexpr char kSocketError[] = "get midware socket error!\n";
constexpr char kConnected[] = "socket connect qvadmin successfully";
constexpr char kReceiveError[] = "receive midware packet error!\n";
constexpr char kStreamClosed[] = "Midware_intf: midware closed the connection, exit!";
constexpr char kReceivedDebug[] = "***receive a packet from midware:";
constexpr char kUnknownPacket[] = "receive a unknown packet!\n";
constexpr char kExitOk[] = "midware_intf process exit OK!";
constexpr char kChildPidError[] = "log midware interface pid error!";
constexpr char kQueueWait[] = "get midprocess msgq error!\n";
constexpr char kSentDebug[] = "***send a packet to midware:";
constexpr char kCwmpReceiveError[] = "receive message from cwmp error!\n";
constexpr char kCwmpOverrun[] =
    "Midware_intf: packet from cwmpclient runs past its message, dropped!";

// The child the parent forked (0: none); read by the parent's SIGTERM handler.
volatile sig_atomic_t gChild = 0;
// Set by SIGALRM; the parent's loop sends the notice between two packets.
volatile sig_atomic_t gNoticeDue = 0;

// Parent termination: ends the child, removes the parent's pid file, exits.
// Async-signal-safe: it runs from the SIGTERM handler too.
[[noreturn]] void endParent(int status) {
  // The child is signalled by the pid fork gave us, not by the number in its
  // pid file: a stale or foreign number there must not get a signal.  Never
  // reaped, the child's pid cannot have passed to another process.
  if (gChild > 0) (void)kill(gChild, SIGTERM);
  removePidFile(kParentPidFile);
  _exit(status);
}

void onParentTerm(int) { endParent(0); }

void onChildTerm(int) {
  removePidFile(kChildPidFile);
  _exit(0);
}

void onAlarm(int) { gNoticeDue = 1; }

void setHandler(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the handlers either exit or only set a flag
  (void)sigaction(sig, &sa, nullptr);
}

void setBlocked(int sig, bool blocked) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  (void)sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

bool readDebugFlag() {
  uint8_t value[8] = {};
  return mib_get(MIB_MW_INTF_DEBUG, value) != 0 && (value[0] & 1) != 0;
}

// The child's wait for the TR-069 client's queue.
int waitForQueue() {
  for (;;) {
    sleep(kQueueRetry);
    const int queue = msgget(kCwmpQueueKey, kQueuePerms);
    if (queue >= 0) return queue;
    std::perror(kQueueWait);
  }
}

[[noreturn]] void childMain(int sock, bool debug, pid_t parent) {
  setHandler(SIGTERM, onChildTerm);
  setBlocked(SIGTERM, false);
  // A child left behind by a parent that was killed outright would hold the
  // admin stream and a queue address nobody sends to: it ends with it.
  (void)prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) onChildTerm(SIGTERM);

  const pid_t self = getpid();
  if (writePidFile(kChildPidFile, self) < 0) {
    std::puts(kChildPidError);
    std::fflush(stdout);
    _exit(1);
  }

  int queue = waitForQueue();
  static MIDWARE_MSG msg;
  for (;;) {
    std::memset(&msg, 0, sizeof msg);
    // MSG_NOERROR: a message longer than ours is taken off the queue cut
    // short, instead of failing every receive from then on.
    const ssize_t got = msgrcv(queue, &msg, kMsgText, self, MSG_NOERROR);
    if (got < 0) {
      const int error = errno;
      std::perror(kCwmpReceiveError);
      // A removed or refused queue would fail every receive at once: wait
      // for the client's queue again (a pause of kQueueRetry), which also
      // finds the one a restarted client makes.
      if (error != EINTR) queue = waitForQueue();
      continue;
    }
    if (debug) {
      std::puts(kSentDebug);
      (void)dumpPacket(msg.data);
    }
    // A message too short to hold its code counts as one with the wrong code.
    if (got < static_cast<ssize_t>(sizeof msg.code) || msg.code != kCodeToMidware) {
      errno = EBADMSG;
      std::perror(kCwmpReceiveError);
      continue;
    }
    // Only the bytes the message carried count, and never more than one
    // packet's worth: a longer one would break the admin stream's framing.
    const size_t carried = static_cast<size_t>(got) - sizeof msg.code;
    const ssize_t length = packetLength(msg.data, carried < kPacketMax ? carried : kPacketMax);
    if (length < 0) {
      std::puts(kCwmpOverrun);
      continue;
    }
    (void)writePacket(sock, msg.data, static_cast<size_t>(length));
  }
}

void registrationNotice(bool registered) {
  if (registered) return;
  uint8_t notice[kPacketMax] = {kOpRegisterNotice, 0};
  (void)forwardToCwmp(notice, kPacketHeader);
  alarm(kNoticeInterval);
}

[[noreturn]] void parentLoop(int sock, bool debug) {
  sigset_t waitMask;
  (void)sigprocmask(SIG_SETMASK, nullptr, &waitMask);
  sigdelset(&waitMask, SIGALRM);
  bool registered = false;
  static uint8_t pkt[kPacketMax];
  for (;;) {
    // SIGALRM is blocked everywhere but in this wait, so a notice goes out
    // only between two packets, never in the middle of a forward, and an
    // alarm that fires while a packet is handled is acted on right after.
    if (gNoticeDue) {
      gNoticeDue = 0;
      registrationNotice(registered);
    }
    // Once registered no notice is due any more: the read waits by itself.
    pollfd readable{sock, POLLIN, 0};
    if (!registered && ppoll(&readable, 1, nullptr, &waitMask) < 0 && errno == EINTR) continue;

    const ssize_t length = readPacket(sock, pkt);
    if (length < 0) {
      const int error = errno;
      std::perror(kReceiveError);
      // A packet too long for the buffer is lost, the stream goes on.  Any
      // other failure means the stream is gone: nothing in the relay
      // reconnects, so end (child included) and let the supervisor restart us.
      if (error == EMSGSIZE) continue;
      std::puts(kStreamClosed);
      std::fflush(stdout);
      endParent(EXIT_FAILURE);
    }
    if (debug) {
      std::puts(kReceivedDebug);
      (void)dumpPacket(pkt);
    }
    switch (pkt[0]) {
      case OP_ParameterSet:
      case OP_ParaInformMWRet:
      case OP_ParameterGet:
      case OP_ParaAttributeSet:
      case OP_ParaAttributeGet:
      case OP_ParaInformQROVRet:
      case OP_Download:
      case OP_Reboot:
      case OP_Upload:
      case OP_AddObject:
      case OP_DeleteObject:
      case OP_GetParanames:
      case OP_SetDefault:
        (void)forwardToCwmp(pkt, static_cast<size_t>(length));
        break;
      case OP_RegisterOK:
        if (confirmsRegistration(pkt)) registered = true;
        (void)forwardToCwmp(pkt, static_cast<size_t>(length));
        break;
      case OP_MWExitRet:
        std::puts(kExitOk);
        std::fflush(stdout);
        endParent(EXIT_SUCCESS);
      default:
        errno = EBADMSG;
        std::perror(kUnknownPacket);
        break;
    }
  }
}

}  // namespace

int main() {
  // Lines reach a log or a pipe whole and in order, and none is left in a
  // buffer that fork would copy or _exit would drop.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A write to an admin process that has gone fails as an error, never ends us.
  (void)signal(SIGPIPE, SIG_IGN);

  setHandler(SIGTERM, onParentTerm);
  (void)writePidFile(kParentPidFile, getpid());
  const bool debug = readDebugFlag();

  const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    std::perror(kSocketError);
    removePidFile(kParentPidFile);
    return EXIT_FAILURE;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, kAdminSocket, sizeof kAdminSocket);
  const socklen_t addrLen =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof kAdminSocket - 1);
  static_assert(sizeof kAdminSocket <= sizeof addr.sun_path);
  while (connect(sock, reinterpret_cast<const sockaddr *>(&addr), addrLen) < 0)
    sleep(kConnectRetry);
  std::puts(kConnected);

  // SIGTERM stays blocked across fork until the child has its own handler,
  // so the parent's termination never runs in the child.
  setBlocked(SIGTERM, true);
  std::fflush(stdout);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) childMain(sock, debug, parent);
  if (child > 0) gChild = child;
  setBlocked(SIGTERM, false);

  setHandler(SIGALRM, onAlarm);
  setBlocked(SIGALRM, true);
  alarm(kFirstNotice);
  sleep(kFirstNotice);
  parentLoop(sock, debug);
}
