// mw_bridge_bench: the bench plays both peers -- it listens on the admin
// socket and owns queue 1357, echoing every packet the relay forwards back
// to the relay's queue reader -- and measures round trips admin -> relay ->
// client -> relay -> admin: one at a time (latency) and with a few packets
// in flight (throughput).  First through the real mw_bridge, then through a
// minimal relay (a reader and a writer process, nothing else) in the same
// run.  Run inside the isolation runner (it owns the fixed paths).
#include <signal.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "cwmp_link.h"
#include "packet.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kSocket[] = "/var/qv/tmp/interface2sock";
constexpr int kLatencyRounds = 3000;
constexpr int kThroughputPackets = 30000;
// In flight at once: the default queue holds 7 messages of 2056 bytes, and
// both directions share it.
constexpr int kWindow = 3;
constexpr int kTrials = 4;

int gQueue = -1;
// Where the echo goes, by the code of the message: the bridge's child, or
// the baseline's writer (the baseline marks its messages with its own code).
constexpr int32_t kBaselineCode = 31;
std::atomic<long> gBridgeChild{0}, gBaselineWriter{0};

void die(const char *what) {
  std::perror(what);
  std::exit(1);
}

// The TR-069 client: every forwarded packet goes back to the relay's reader.
void echoLoop() {
  static mw::MIDWARE_MSG msg;
  const long self = getpid();
  for (;;) {
    if (msgrcv(gQueue, &msg, mw::kMsgText, self, 0) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (msg.data[0] == mw::kOpRegisterNotice) continue;
    msg.mtype = msg.code == kBaselineCode ? gBaselineWriter.load() : gBridgeChild.load();
    msg.code = mw::kCodeToMidware;
    while (msgsnd(gQueue, &msg, mw::kMsgText, 0) < 0 && errno == EINTR) {
    }
  }
}

std::vector<uint8_t> probe(uint16_t seq) {
  std::string name = "InternetGatewayDevice.DeviceInfo.UpTime." + std::to_string(seq);
  std::vector<uint8_t> p(5 + name.size());
  p[0] = mw::OP_ParameterGet;
  p[1] = 1;
  p[2] = mw::TYPE_ParameterNames;
  gw::store_be16(&p[3], static_cast<uint16_t>(name.size()));
  std::memcpy(&p[5], name.data(), name.size());
  return p;
}

void sendAll(int fd, const std::vector<uint8_t> &p) {
  size_t done = 0;
  while (done < p.size()) {
    const ssize_t n = send(fd, p.data() + done, p.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) die("bench: send");
    done += static_cast<size_t>(n);
  }
}

void receiveOne(int fd, uint8_t *buf) {
  if (mw::readPacket(fd, buf) <= 0) die("bench: receive");
  if (buf[0] != mw::OP_ParameterGet) die("bench: unexpected packet");
}

struct Figures {
  double pps = 0;
  double medianUs = 0;
  double p99Us = 0;
};

// One trial; keeps the best figures seen in *best.
void measure(int conn, Figures *best, bool first) {
  static uint8_t buf[mw::kPacketMax];
  {
    std::vector<double> rtt;
    rtt.reserve(kLatencyRounds);
    for (int i = 0; i < kLatencyRounds; ++i) {
      const auto t0 = Clock::now();
      sendAll(conn, probe(static_cast<uint16_t>(i)));
      receiveOne(conn, buf);
      rtt.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(rtt.begin(), rtt.end());
    const double median = rtt[rtt.size() / 2], p99 = rtt[rtt.size() * 99 / 100];

    // A window of kWindow packets in flight; the sender sleeps while it is full.
    std::counting_semaphore<kWindow> window(kWindow);
    const auto t0 = Clock::now();
    std::thread sender([&] {
      for (int i = 0; i < kThroughputPackets; ++i) {
        window.acquire();
        sendAll(conn, probe(static_cast<uint16_t>(i)));
      }
    });
    for (int i = 0; i < kThroughputPackets; ++i) {
      receiveOne(conn, buf);
      window.release();
    }
    sender.join();
    const double pps =
        kThroughputPackets / std::chrono::duration<double>(Clock::now() - t0).count();
    std::fprintf(stderr, "  trial: %.0f packets/s, median %.1f us\n", pps, median);
    if (first || pps > best->pps) best->pps = pps;
    if (first || median < best->medianUs) best->medianUs = median, best->p99Us = p99;
  }
}

int acceptBridge(int listener) {
  const int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) die("bench: accept");
  return conn;
}

// The baseline: connect, then one process reads packets and queues them for
// the client, the other takes the client's messages and writes them back.
pid_t startBaseline(pid_t *writer) {
  const pid_t reader = fork();
  if (reader != 0) {
    if (reader < 0) die("bench: fork");
    // The writer's pid is the reader's first child; it tells us through a pipe-free
    // rendezvous: the reader writes it into the child pid file.
    while (true) {
      int pid = 0;
      if (mw::readPidFile("/tmp/baseline-writer.pid", &pid) == 1 && pid > 0) {
        *writer = pid;
        return reader;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, kSocket, sizeof kSocket);
  if (connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) _exit(1);
  const int queue = msgget(mw::kCwmpQueueKey, 0666);
  const pid_t child = fork();
  if (child == 0) {
    static mw::MIDWARE_MSG msg;
    const long self = getpid();
    for (;;) {
      if (msgrcv(queue, &msg, mw::kMsgText, self, 0) < 0) continue;
      const ssize_t len = mw::packetLength(msg.data, mw::kPacketMax);
      if (len > 0) (void)send(sock, msg.data, static_cast<size_t>(len), 0);
    }
  }
  (void)mw::writePidFile("/tmp/baseline-writer.pid", child);
  int client = 0;
  (void)mw::readPidFile(mw::kCwmpPidFile, &client);
  static mw::MIDWARE_MSG msg;
  static uint8_t pkt[mw::kPacketMax];
  for (;;) {
    const ssize_t len = mw::readPacket(sock, pkt);
    if (len <= 0) {
      kill(child, SIGKILL);
      _exit(0);
    }
    msg.mtype = client;
    msg.code = kBaselineCode;
    std::memcpy(msg.data, pkt, static_cast<size_t>(len));
    (void)msgsnd(queue, &msg, mw::kMsgText, 0);
  }
}

void print(const char *name, const Figures &f) {
  std::printf("%-10s %10.0f packets/s   round trip median %7.1f us  p99 %7.1f us\n", name, f.pps,
              f.medianUs, f.p99Us);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);
  (void)mkdir("/var/qv/tmp", 0755);
  (void)unlink(kSocket);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, kSocket, sizeof kSocket);
  if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 ||
      listen(listener, 2) < 0)
    die("bench: listen");
  gQueue = msgget(mw::kCwmpQueueKey, IPC_CREAT | 0666);
  if (gQueue < 0 || mw::writePidFile(mw::kCwmpPidFile, getpid()) < 0) die("bench: client queue");
  std::thread(echoLoop).detach();

  // mw_bridge, quiet (debug off), with its output out of the way.
  const pid_t bridge = fork();
  if (bridge == 0) {
    if (!std::freopen("/tmp/mw_bridge.log", "w", stdout)) _exit(1);
    execl(MW_BRIDGE_PROGRAM, "mw_bridge", static_cast<char *>(nullptr));
    _exit(127);
  }
  const int viaBridgeConn = acceptBridge(listener);
  int child = 0;
  while (mw::readPidFile(mw::kChildPidFile, &child) != 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  gBridgeChild = child;
  std::printf("mw_bridge connected; it relays after its 10 s start-up pause\n");
  // Registered: no notices in the way of the figures.
  sendAll(viaBridgeConn, {mw::OP_RegisterOK, 1, mw::TYPE_Retcode, 0, 3, '2', '0', '0'});
  static uint8_t buf[mw::kPacketMax];
  if (mw::readPacket(viaBridgeConn, buf) <= 0) die("bench: first echo");

  pid_t writer = 0;
  const pid_t reader = startBaseline(&writer);
  const int viaBaselineConn = acceptBridge(listener);
  gBaselineWriter = writer;

  // Trials taken in turn, so that a busy moment of the machine does not
  // fall on one side only; the best of each side counts.
  Figures viaBridge, viaBaseline;
  for (int trial = 0; trial < kTrials; ++trial) {
    if (trial % 2 == 0) measure(viaBridgeConn, &viaBridge, trial == 0);
    measure(viaBaselineConn, &viaBaseline, trial == 0);
    if (trial % 2 == 1) measure(viaBridgeConn, &viaBridge, false);
  }

  sendAll(viaBridgeConn, {mw::OP_MWExitRet, 0});
  int status = 0;
  waitpid(bridge, &status, 0);
  kill(reader, SIGKILL);
  kill(writer, SIGKILL);
  waitpid(reader, &status, 0);

  print("mw_bridge", viaBridge);
  print("baseline", viaBaseline);
  std::printf("throughput ratio (mw_bridge / baseline packets/s): %.2f\n",
              viaBridge.pps / viaBaseline.pps);
  std::printf("latency ratio (baseline / mw_bridge median round trip): %.2f\n",
              viaBaseline.medianUs / viaBridge.medianUs);
  std::printf("ratio %.2f\n",
              std::min(viaBridge.pps / viaBaseline.pps, viaBaseline.medianUs / viaBridge.medianUs));
  return 0;
}
