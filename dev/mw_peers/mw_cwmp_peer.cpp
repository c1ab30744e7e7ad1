// mw_cwmp_peer: plays the TR-069 client for mw_bridge.  Makes queue 1357,
// writes its pid to /var/run/cwmpmidproc.pid, prints every message addressed
// to it (mtype, code and the packet with the dump format), and sends the
// packets read from standard input to the bridge's child:
//
//   [code=N] [to=PID] PACKET        (notation in packet_text.h)
//
// code defaults to 1 (write to the admin process), to to the pid in
// /var/run/mwintf.pid, read for each line.  SIGTERM or SIGINT removes the
// queue and the pid file and ends the peer; end of input does not.
#include <pthread.h>
#include <signal.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "cwmp_link.h"
#include "packet.h"
#include "packet_text.h"
#include "usage.h"

namespace {

constexpr char kUsage[] =
    "usage: mw_cwmp_peer  (no arguments; packets on standard input: [code=N] [to=PID] PACKET)\n";

std::mutex gOut;
int gQueue = -1;

void receiveLoop() {
  static mw::MIDWARE_MSG msg;
  const long self = getpid();
  for (;;) {
    std::memset(&msg, 0, sizeof msg);
    const ssize_t got = msgrcv(gQueue, &msg, mw::kMsgText, self, MSG_NOERROR);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::lock_guard<std::mutex> lock(gOut);
      std::perror("mw_cwmp_peer: msgrcv");
      return;
    }
    const size_t carried =
        static_cast<size_t>(got) > sizeof msg.code ? static_cast<size_t>(got) - sizeof msg.code : 0;
    ssize_t length = mw::packetLength(msg.data, carried);
    std::lock_guard<std::mutex> lock(gOut);
    std::printf("message mtype=%ld code=%d text=%zd\n", msg.mtype, static_cast<int>(msg.code), got);
    if (length < 0) {
      std::puts("its packet runs past the message");
      length = static_cast<ssize_t>(carried);
    }
    mwpeer::printPacket(stdout, "received", msg.data, static_cast<size_t>(length));
  }
}

void sendLine(std::string line) {
  long to = 0;
  int code = mw::kCodeToMidware;
  for (;;) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return;
    line.erase(0, start);
    if (line.rfind("code=", 0) == 0) {
      code = std::atoi(line.c_str() + 5);
    } else if (line.rfind("to=", 0) == 0) {
      to = std::atol(line.c_str() + 3);
    } else {
      break;
    }
    const size_t space = line.find_first_of(" \t");
    line.erase(0, space == std::string::npos ? line.size() : space);
  }
  std::string error;
  const std::vector<uint8_t> bytes = mwpeer::parsePacketText(line, &error);
  std::lock_guard<std::mutex> lock(gOut);
  if (bytes.empty()) {
    std::fprintf(stderr, "mw_cwmp_peer: %s\n", error.c_str());
    return;
  }
  if (to == 0) {
    int pid = 0;
    if (mw::readPidFile(mw::kChildPidFile, &pid) != 1) {
      std::puts("no bridge child: /var/run/mwintf.pid holds no pid");
      return;
    }
    to = pid;
  }
  static mw::MIDWARE_MSG msg;
  std::memset(&msg, 0, sizeof msg);
  msg.mtype = to;
  msg.code = code;
  std::memcpy(msg.data, bytes.data(), bytes.size() < mw::kMsgData ? bytes.size() : mw::kMsgData);
  if (msgsnd(gQueue, &msg, mw::kMsgText, 0) < 0) {
    std::perror("mw_cwmp_peer: msgsnd");
    return;
  }
  std::printf("message to=%ld code=%d\n", to, code);
  mwpeer::printPacket(stdout, "sent", bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) gw::usageExit(kUsage, gw::isHelp(argv[1]));
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  gQueue = msgget(mw::kCwmpQueueKey, IPC_CREAT | mw::kQueuePerms);
  if (gQueue < 0) {
    std::perror("mw_cwmp_peer: msgget");
    return 1;
  }
  if (mw::writePidFile(mw::kCwmpPidFile, getpid()) < 0) {
    std::perror("mw_cwmp_peer: pid file");
    return 1;
  }
  std::printf("queue %d ready, pid %d\n", mw::kCwmpQueueKey, static_cast<int>(getpid()));

  std::thread([] { receiveLoop(); }).detach();
  std::thread([] {
    for (std::string line; std::getline(std::cin, line);) sendLine(line);
  }).detach();

  int sig = 0;
  sigwait(&stop, &sig);
  (void)msgctl(gQueue, IPC_RMID, nullptr);
  mw::removePidFile(mw::kCwmpPidFile);
  std::lock_guard<std::mutex> lock(gOut);
  std::puts("queue removed, ending");
  std::fflush(stdout);
  _exit(0);
}
