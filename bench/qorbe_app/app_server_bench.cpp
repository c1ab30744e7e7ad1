// qorbe_app_server_bench: well-formed SetLocationInfo requests per second
// through the agent's location server (its own thread, the real store),
// against a minimal select() server measured in the same run that does the
// same socket work: accept, read the length-prefixed frame, write one reply
// frame, close.  A second baseline also makes the request's store calls, the
// same as the agent's (read the location flag; when it is clear, write the
// four values and the flag, and flush) with nothing else around them.
//
// One client, one request at a time (the server takes one frame per
// connection, with a backlog of 1).  "Stored" requests find the location flag
// clear, so the server writes and flushes; "refused" requests find it set
// (-3); the client sets the flag outside the timed span.  Within a trial the
// kinds take turns request by request; each trial gives a ratio, and the
// medians are printed.  Run inside the isolation runner (port 17999, a
// private store on tmpfs).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent.h"
#include "app_server.h"
#include "mib.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRequests = 1000;
constexpr int kTrials = 7;
constexpr uint16_t kBaselinePort = 17998;
constexpr uint16_t kBaselineStorePort = 17997;

const std::string kPayload =
    "{\"RPCMethod\":\"SetLocationInfo\",\"ID\":7,\"Longitude\":116.397128,\"Latitude\":39.916527,"
    "\"Elevation\":52,\"HorizontalError\":5}";

std::string frame(const std::string &payload) {
  uint32_t n = static_cast<uint32_t>(payload.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)} +
         payload;
}

void die(const char *what) {
  std::perror(what);
  std::exit(1);
}

// The store work of one request, as the minimal server does it; returns the
// reply's result.
int storeWork() {
  alignas(8) unsigned char v[256] = {};
  int32_t already = 0;
  if (mib_get(MIB_QORBE_A_LOCATION_OK, v)) std::memcpy(&already, v, sizeof already);
  if (already != 0) return -3;
  std::strcpy(reinterpret_cast<char *>(v), "116.39713");
  mib_set(MIB_QORBE_A_LONGITUDE, v);
  std::strcpy(reinterpret_cast<char *>(v), "39.91653");
  mib_set(MIB_QORBE_A_LATITUDE, v);
  int16_t elevation = 52;
  mib_set(MIB_QORBE_A_ELEVATION, &elevation);
  uint16_t error = 5;
  mib_set(MIB_QORBE_A_HORIZONTAL_ERROR, &error);
  int32_t one = 1;
  mib_set(MIB_QORBE_A_LOCATION_OK, &one);
  mib_update(MIB_UPDATE_CURRENT, 0);
  return 0;
}

// The minimal server: select over the listener and its clients, one frame
// per connection, a fixed reply.
struct Baseline {
  uint16_t port;
  bool withStore;
};

void *baselineServer(void *arg) {
  const Baseline cfg = *static_cast<Baseline *>(arg);
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(cfg.port);
  if (bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(lfd, 1) != 0)
    die("baseline");
  const std::string reply = frame("{\"Result\":0,\"ID\":7}");
  const std::string refused = frame("{\"Result\":-3,\"ID\":7}");
  struct Conn {
    int fd = 0;
    unsigned char buf[2048];
    size_t got = 0;
  } conns[3];
  fd_set all;
  FD_ZERO(&all);
  FD_SET(lfd, &all);
  for (;;) {
    fd_set ready = all;
    timeval wait{1, 0};
    if (select(FD_SETSIZE, &ready, nullptr, nullptr, &wait) < 0) continue;
    if (FD_ISSET(lfd, &ready)) {
      int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        Conn *c = std::find_if(std::begin(conns), std::end(conns),
                               [](const Conn &x) { return x.fd == 0; });
        if (c == std::end(conns)) {
          close(fd);
        } else {
          c->fd = fd;
          c->got = 0;
          FD_SET(fd, &all);
        }
      }
    }
    for (Conn &c : conns) {
      if (c.fd == 0 || !FD_ISSET(c.fd, &ready)) continue;
      ssize_t n = read(c.fd, c.buf + c.got, sizeof c.buf - c.got);
      bool done = n <= 0;
      if (n > 0) {
        c.got += static_cast<size_t>(n);
        if (c.got >= 4) {
          size_t total = ((size_t{c.buf[0]} << 24) | (size_t{c.buf[1]} << 16) |
                          (size_t{c.buf[2]} << 8) | c.buf[3]) +
                         4;
          if (total > sizeof c.buf) {
            done = true;
          } else if (c.got >= total) {
            const std::string &answer = cfg.withStore && storeWork() != 0 ? refused : reply;
            (void)!send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            done = true;
          }
        }
      }
      if (done) {
        FD_CLR(c.fd, &all);
        close(c.fd);
        c.fd = 0;
      }
    }
  }
  return nullptr;
}

// One request; its time from connect to the server's close.
double requestSeconds(uint16_t port, const std::string &bytes, const char *expect) {
  auto t0 = Clock::now();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) die("connect");
  if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
    die("send");
  std::string got;
  char buf[256];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  auto t1 = Clock::now();
  // A reset, so that no TIME_WAIT is left on the server's side.
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
  if (got.size() < 4 || got.substr(4) != expect) {
    std::fprintf(stdout, "unexpected reply on port %u: %s\n", port,
                 got.size() > 4 ? got.substr(4).c_str() : "");
    std::exit(1);
  }
  return std::chrono::duration<double>(t1 - t0).count();
}

void setFlag(int32_t v) { mib_set(MIB_QORBE_A_LOCATION_OK, &v); }

// The four kinds of request, measured side by side.
enum Kind { kBase, kAgentStored, kBaseStore, kAgentRefused, kKinds };

// One trial: kRequests rounds, each of one request of every kind in turn, so
// that whatever drifts while the trial runs (the store's log growing and
// being checkpointed, where the scheduler puts the threads) weighs on every
// kind alike.  Returns requests per second for each kind.
std::array<double, kKinds> trial() {
  const std::string bytes = frame(kPayload);
  const char *ok = "{\"Result\":0,\"ID\":7}";
  std::array<double, kKinds> seconds{};
  for (int i = 0; i < kRequests; ++i) {
    seconds[kBase] += requestSeconds(kBaselinePort, bytes, ok);
    setFlag(0);  // not timed
    seconds[kAgentStored] += requestSeconds(QORBE_APP_PORT, bytes, ok);
    setFlag(0);
    seconds[kBaseStore] += requestSeconds(kBaselineStorePort, bytes, ok);
    setFlag(1);
    seconds[kAgentRefused] += requestSeconds(QORBE_APP_PORT, bytes, "{\"Result\":-3,\"ID\":7}");
  }
  std::array<double, kKinds> rate{};
  for (int k = 0; k < kKinds; ++k) rate[k] = kRequests / seconds[k];
  return rate;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // Every thread on one processor, as on a single-core gateway: otherwise
  // where the scheduler happens to put each server thread (beside the client
  // or across from it) moves its figure by a quarter, and the ratio measures
  // the placement instead of the servers.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(std::max(sched_getcpu(), 0), &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) die("sched_setaffinity");

  // The agent's log lines go where a daemon's usually go.
  int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, 2) < 0) die("/dev/null");

  pthread_t t;
  static Baseline plain{kBaselinePort, false}, withStore{kBaselineStorePort, true};
  pthread_create(&t, nullptr, baselineServer, &plain);
  pthread_detach(t);
  pthread_create(&t, nullptr, baselineServer, &withStore);
  pthread_detach(t);
  StartAppThread();
  usleep(300 * 1000);

  trial();  // warm-up of every path

  std::vector<double> base, baseStore, agentStored, agentRefused, stored, refused;
  for (int i = 0; i < kTrials; ++i) {
    const auto r = trial();
    base.push_back(r[kBase]);
    agentStored.push_back(r[kAgentStored]);
    baseStore.push_back(r[kBaseStore]);
    agentRefused.push_back(r[kAgentRefused]);
    stored.push_back(r[kAgentStored] / r[kBaseStore]);
    refused.push_back(r[kAgentRefused] / r[kBase]);
    std::fprintf(stdout,
                 "  trial %d: baseline %.0f/s, agent stored %.0f/s, baseline+store %.0f/s, agent "
                 "refused %.0f/s,"
                 " ratio %.2f\n",
                 i + 1, r[kBase], r[kAgentStored], r[kBaseStore], r[kAgentRefused], stored.back());
  }

  // The store work alone, as many times, for its share.
  auto s0 = Clock::now();
  for (int i = 0; i < kRequests; ++i) {
    setFlag(0);
    storeWork();
  }
  double storeSeconds = std::chrono::duration<double>(Clock::now() - s0).count() / kRequests;
  // (the clearing write is not part of the job: take one write's worth off)
  auto c0 = Clock::now();
  for (int i = 0; i < kRequests; ++i) setFlag(0);
  double clearSeconds = std::chrono::duration<double>(Clock::now() - c0).count() / kRequests;
  storeSeconds -= clearSeconds;

  const double b = median(base), bs = median(baseStore), as = median(agentStored),
               ar = median(agentRefused);
  std::printf("baseline (sockets only)          %8.0f requests/s\n", b);
  std::printf("baseline + the same store calls   %8.0f requests/s\n", bs);
  std::printf("agent, location stored           %8.0f requests/s\n", as);
  std::printf("agent, location already set (-3) %8.0f requests/s\n", ar);
  std::printf(
      "store calls (flag read, writes, flush): %.0f us a request, %.0f%% of the agent's stored "
      "request\n",
      storeSeconds * 1e6, 100.0 * storeSeconds * as);
  std::printf("ratio agent stored / baseline sockets only: %.2f\n", as / b);
  std::printf("ratio agent refused / baseline sockets only: %.2f (median of the trials)\n",
              median(refused));
  std::printf(
      "ratio %.2f (agent stored / baseline with the same store calls, median of the trials)\n",
      median(stored));
  return 0;
}
