// dltool: the gateway's download speed-test tool, run by qorbe_agent as
// /bin/axel.  It downloads one HTTP or HTTPS URL over several connections at
// once (byte ranges of the content), throws the data away, samples the
// throughput once a second and writes its outcome to DIR/QORBE_axel_result.
// See --help.
//
// One thread, non-blocking sockets and poll(): the data path is a recv into
// a large buffer that is never looked at, so the tool moves bytes as fast as
// the kernel hands them over.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "http.h"
#include "tls.h"
#include "usage.h"

namespace {

using namespace dltool;

const char *kHelp =
    "usage: dltool [-n N] -z [-q] [-o DIR] [-t SECONDS] URL\n"
    "\n"
    "Measures the download speed of an http:// or https:// URL: downloads it\n"
    "over N connections (byte ranges of the content when the server offers\n"
    "them), discards the data and samples the throughput once a second.  The\n"
    "outcome goes to DIR/QORBE_axel_result (written whole: it appears complete\n"
    "or not at all).  Over https the server's certificate must be trusted by\n"
    "the system's store (/etc/ssl/certs) and name the URL's host.\n"
    "\n"
    "  -n N        connections, 1 to 16 (default 4)\n"
    "  -z          discard the data (required: the tool never stores it)\n"
    "  -q          quiet: no progress lines on standard output\n"
    "  -o DIR      folder of the result file (default /tmp)\n"
    "  -t SECONDS  stop after this long; 0 means 30 (default 0).  The download\n"
    "              also ends when the content is complete.\n"
    "  --help      this text\n"
    "\n"
    "Result file, one name=value a line:\n"
    "  result=CODE            outcome, below\n"
    "  HTTP=STATUS            right after result=9: the server's HTTP status\n"
    "  num_of_connections=N   connections that delivered data\n"
    "  url=URL                the URL finally downloaded (after redirects)\n"
    "  host=ADDRESS           its server's address, numeric\n"
    "  port=PORT              its server's port\n"
    "  sampled_cnt=K          then K pairs of lines, one number each:\n"
    "    the time the sample ends, in milliseconds since the download began;\n"
    "    the throughput during the sample in kbit/s (1000 bits per second,\n"
    "    payload bytes only), over the second before (the last sample may\n"
    "    cover less, never under half a second)\n"
    "\n"
    "Outcome codes:\n"
    "  2  success (the content arrived, or the time ran out while it did)\n"
    "  3  other failure: a URL that is not http:// or https://, a malformed\n"
    "     answer, too many redirects, a certificate that cannot be trusted\n"
    "  4  name resolution: the host name does not exist or has no address\n"
    "  5  name resolution: the lookup itself failed (no answer, server failure)\n"
    "  6  network: connection refused, or the destination unreachable\n"
    "  7  network: connection reset or closed before the content was complete\n"
    "  8  network: timed out (10 s to connect, or 10 s without data)\n"
    "  9  HTTP: the server answered with an error status (next line HTTP=)\n"
    "Exit status: 0 for result 2, 1 for the other results, 2 for a usage error.\n";

constexpr int kMaxConnections = 16;
constexpr int kTimeoutMs = 10000;
constexpr int kMaxRedirects = 5;

enum Result {
  kOk = 2,
  kOther = 3,
  kNoName = 4,
  kLookup = 5,
  kRefused = 6,
  kReset = 7,
  kTimeout = 8,
  kHttp = 9
};

int64_t nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

int networkResult(int err) {
  switch (err) {
    case ETIMEDOUT:
      return kTimeout;
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
      return kReset;
    default:
      return kRefused;  // refused, unreachable, no route, ...
  }
}

struct Conn {
  enum State {
    kConnecting,
    kHandshake,
    kSending,
    kHead,
    kBody,
    kDone,
    kFailed
  } state = kConnecting;
  int fd = -1;
  std::unique_ptr<Tls> tls;  // over https
  std::string request;
  size_t sent = 0;
  std::string head;
  int64_t want = -1;  // body bytes this connection is to deliver (-1: until the end)
  int64_t got = 0;
  int error = 0;      // outcome code when failed
  int64_t since = 0;  // start of the current wait (connect, head)
};

// The host as a URL or a Host header names it: an IPv6 address in brackets.
std::string hostText(const std::string &host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string requestFor(const Url &u, int64_t from, int64_t to) {
  std::string host = hostText(u.host);
  if (u.port != (u.tls ? "443" : "80")) host += ":" + u.port;
  std::string r = "GET " + u.path + " HTTP/1.1\r\nHost: " + host +
                  "\r\nUser-Agent: dltool\r\nAccept: */*\r\nAccept-Encoding: identity\r\n";
  if (from >= 0) r += "Range: bytes=" + std::to_string(from) + "-" + std::to_string(to) + "\r\n";
  return r + "Connection: close\r\n\r\n";
}

bool numeric(const std::string &host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The connection is up: on to the TLS handshake over https, else to
// sending.  0, or the outcome code of a failure.
int connected(Conn &c, const Url &u, const sockaddr_storage &addr) {
  c.state = Conn::kSending;
  if (!u.tls) return 0;
  std::string error;
  c.tls = Tls::open(c.fd, u.host, numeric(u.host), addr, error);
  if (!c.tls) {
    std::fprintf(stderr, "dltool: %s: %s\n", u.text.c_str(), error.c_str());
    return kOther;
  }
  c.state = Conn::kHandshake;
  return 0;
}

// A step of the TLS handshake: 0 (on to sending once it is complete), or the
// outcome code of its failure, said on standard error.
int handshakeStep(Conn &c, const Url &u) {
  int rc = c.tls->handshake();
  if (rc == 0) c.state = Conn::kSending;
  if (rc == 0 || rc == EAGAIN) return 0;
  std::fprintf(stderr, "dltool: %s: %s\n", u.text.c_str(), c.tls->error().c_str());
  return c.tls->trusted() && c.tls->sysError() ? networkResult(c.tls->sysError()) : kOther;
}

// What the connection waits for in poll.
short eventsFor(const Conn &c) {
  short ev = c.state == Conn::kHead || c.state == Conn::kBody ? POLLIN : POLLOUT;
  return c.tls ? c.tls->events(ev) : ev;
}

// recv(2), through TLS over https.
ssize_t receive(Conn &c, void *buf, size_t len) {
  return c.tls ? c.tls->recv(buf, len) : recv(c.fd, buf, len, 0);
}

// Decrypted bytes are waiting: the socket may not say it is readable.
bool waiting(const Conn &c) { return c.tls && c.tls->pending(); }

// Starts a connection: 0 (under way), or the outcome code of its failure
// (the connection is then failed).
int startConnect(Conn &c, const Url &u, const sockaddr_storage &addr, socklen_t len) {
  c.fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (c.fd < 0) {
    c.state = Conn::kFailed;
    c.error = kOther;
    return c.error;
  }
  int big = 4 << 20;
  (void)setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  c.since = nowMs();
  if (connect(c.fd, reinterpret_cast<const sockaddr *>(&addr), len) == 0) {
    c.error = connected(c, u, addr);
  } else if (errno == EINPROGRESS) {
    c.state = Conn::kConnecting;
  } else {
    c.error = networkResult(errno);
  }
  if (c.error) c.state = Conn::kFailed;
  return c.error;
}

// A connect under way has ended (the socket is writable): 0 and on, or the
// outcome code of its failure.
int finishConnect(Conn &c, const Url &u, const sockaddr_storage &addr) {
  int err = 0;
  socklen_t el = sizeof err;
  getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &el);
  if (err) return networkResult(err);
  return connected(c, u, addr);
}

// Sends what the socket takes of the rest of the request, then waits for the
// head once it is all out: 0, or the outcome code of a failed send.
int sendRequest(Conn &c) {
  const char *data = c.request.data() + c.sent;
  size_t left = c.request.size() - c.sent;
  ssize_t w = c.tls ? c.tls->send(data, left) : send(c.fd, data, left, MSG_NOSIGNAL);
  if (w < 0) return errno == EAGAIN || errno == EINTR ? 0 : networkResult(errno);
  c.sent += static_cast<size_t>(w);
  if (c.sent == c.request.size()) {
    c.state = Conn::kHead;
    c.since = nowMs();
  }
  return 0;
}

void closeConn(Conn &c, Conn::State state, int error = 0) {
  c.tls.reset();
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
  c.state = state;
  if (error) c.error = error;
}

struct Options {
  int connections = 4;
  bool discard = false, quiet = false;
  std::string dir = "/tmp";
  int seconds = 0;
  std::string url;
};

struct Outcome {
  int result = kOther;
  int http = 0;
  int connections = 0;
  std::string url, host, port;
  std::vector<std::pair<int64_t, int64_t>> samples;  // (ms, kbit/s)
};

bool writeResult(const std::string &dir, const Outcome &o) {
  std::string text = "result=" + std::to_string(o.result) + "\n";
  if (o.result == kHttp) text += "HTTP=" + std::to_string(o.http) + "\n";
  text += "num_of_connections=" + std::to_string(o.connections) + "\n";
  text += "url=" + o.url + "\n";
  text += "host=" + o.host + "\n";
  text += "port=" + o.port + "\n";
  text += "sampled_cnt=" + std::to_string(o.samples.size()) + "\n";
  for (const auto &s : o.samples)
    text += std::to_string(s.first) + "\n" + std::to_string(s.second) + "\n";
  // Made under a fresh unique name, then renamed over the fixed one: the
  // reader never sees half a file, and a link planted at the fixed name is
  // replaced, never followed.
  std::string tmp = dir + "/.QORBE_axel_result.XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(w);
  }
  (void)fchmod(fd, 0644);
  close(fd);
  if (rename(tmp.c_str(), (dir + "/QORBE_axel_result").c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Resolves, connects, asks and reads the head of the first connection,
// following redirects; fills `first` ready for its body.
int openFirst(Url &url, Outcome &o, Conn &first, Answer &answer, sockaddr_storage &addr,
              socklen_t &addrLen) {
  for (int redirects = 0;; ++redirects) {
    o.url = url.text;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    int rc = getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &list);
    if (rc != 0) {
      if (rc == EAI_NONAME
#ifdef EAI_NODATA
          || rc == EAI_NODATA
#endif
      )
        return kNoName;
      return rc == EAI_SYSTEM && errno == ENOMEM ? kOther : kLookup;
    }
    // IPv4 first: the agent reports a 15-character address.
    addrinfo *pick = list;
    for (addrinfo *a = list; a; a = a->ai_next)
      if (a->ai_family == AF_INET) {
        pick = a;
        break;
      }
    std::memcpy(&addr, pick->ai_addr, pick->ai_addrlen);
    addrLen = pick->ai_addrlen;
    freeaddrinfo(list);
    char text[INET6_ADDRSTRLEN] = {};
    const void *raw =
        addr.ss_family == AF_INET
            ? static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(&addr)->sin_addr)
            : static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_addr);
    inet_ntop(addr.ss_family, raw, text, sizeof text);
    o.host = text;
    o.port = url.port;

    first = Conn{};
    first.request = requestFor(url, -1, -1);
    if (int failed = startConnect(first, url, addr, addrLen)) return failed;
    // Blocking-style steps with poll, each bounded by the timeout.
    while (first.state == Conn::kConnecting || first.state == Conn::kHandshake ||
           first.state == Conn::kSending || first.state == Conn::kHead) {
      pollfd p{first.fd, eventsFor(first), 0};
      int left = static_cast<int>(first.since + kTimeoutMs - nowMs());
      if (left <= 0) return kTimeout;
      int n = waiting(first) ? 1 : poll(&p, 1, left);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) return kTimeout;
      if (first.state == Conn::kConnecting) {
        if (int failed = finishConnect(first, url, addr)) return failed;
      } else if (first.state == Conn::kHandshake) {
        if (int failed = handshakeStep(first, url)) return failed;
      } else if (first.state == Conn::kSending) {
        if (int failed = sendRequest(first)) return failed;
      } else {
        char buf[4096];
        ssize_t r = receive(first, buf, sizeof buf);
        if (r < 0) {
          if (errno == EAGAIN || errno == EINTR) continue;
          return networkResult(errno);
        }
        if (r == 0) return kReset;
        first.head.append(buf, static_cast<size_t>(r));
        bool malformed = false;
        answer = Answer{};
        if (parseHead(first.head, answer, malformed)) {
          first.state = Conn::kBody;
        } else if (malformed) {
          return kOther;
        }
      }
    }
    if (answer.status >= 300 && answer.status < 400 && !answer.location.empty()) {
      closeConn(first, Conn::kDone);
      if (redirects >= kMaxRedirects) return kOther;
      std::string next = answer.location;
      if (next[0] == '/')
        next = (url.tls ? "https://" : "http://") + hostText(url.host) + ":" + url.port + next;
      Url u;
      if (!parseUrl(next, u)) return kOther;
      url = u;
      continue;
    }
    if (answer.status < 200 || answer.status >= 300) {
      o.http = answer.status;
      return kHttp;
    }
    return kOk;
  }
}

volatile sig_atomic_t gStop = 0;
void onStop(int) { gStop = 1; }

int run(const Options &opt, Outcome &o) {
  Url url;
  o.url = opt.url;
  if (!parseUrl(opt.url, url)) return kOther;
  if (url.tls && !tlsBuilt()) {
    std::fprintf(stderr, "dltool: %s: this dltool was built without TLS\n", url.text.c_str());
    return kOther;
  }
  // Room for every connection from the start: the loop below holds
  // references into the vector.
  std::vector<Conn> conns(1);
  conns.reserve(kMaxConnections);
  Answer answer;
  sockaddr_storage addr{};
  socklen_t addrLen = 0;
  int rc = openFirst(url, o, conns[0], answer, addr, addrLen);
  if (rc != kOk) {
    closeConn(conns[0], Conn::kFailed);
    return rc;
  }
  const int64_t t0 = nowMs();
  const int64_t deadline = t0 + int64_t{opt.seconds ? opt.seconds : 30} * 1000;

  // The body bytes that came with the head.
  Conn &c0 = conns[0];
  int64_t early = static_cast<int64_t>(c0.head.size() - answer.headEnd);
  c0.head.clear();
  int n = opt.connections;
  int64_t length = answer.length;
  if (answer.chunked)
    length = -1;  // read to the end (the framing is counted: a few bytes per chunk)
  bool split = n > 1 && length >= int64_t{n} * 65536 && answer.ranges && answer.status == 200;
  if (split) {
    int64_t seg = length / n;
    c0.want = seg;
    for (int i = 1; i < n; ++i) {
      Conn c;
      int64_t from = seg * i, to = i == n - 1 ? length - 1 : seg * (i + 1) - 1;
      c.want = to - from + 1;
      c.request = requestFor(url, from, to);
      (void)startConnect(c, url, addr, addrLen);
      conns.push_back(std::move(c));
    }
  } else {
    c0.want = length;
  }
  c0.got = early;
  int64_t total = early, lastTotal = 0, lastSample = t0, lastData = t0;
  static char sink[256 << 10];

  auto finishIfComplete = [](Conn &c) {
    if (c.want >= 0 && c.got >= c.want) closeConn(c, Conn::kDone);
  };
  finishIfComplete(c0);

  auto takeSample = [&](int64_t t) {
    int64_t span = t - lastSample;
    if (span <= 0) return;
    int64_t kbps = (total - lastTotal) * 8 * 1000 / span / 1000;
    o.samples.emplace_back(t - t0, kbps);
    if (!opt.quiet) {
      std::printf("[%4lld.%01llds] %10.3f Mbit/s  %lld bytes\n",
                  static_cast<long long>((t - t0) / 1000),
                  static_cast<long long>((t - t0) % 1000 / 100), static_cast<double>(kbps) / 1000.0,
                  static_cast<long long>(total));
      std::fflush(stdout);
    }
    lastSample = t;
    lastTotal = total;
  };

  int result = kOk;
  std::vector<pollfd> pfds;
  std::vector<size_t> which;
  while (!gStop) {
    int64_t now = nowMs();
    while (now - lastSample >= 1000) takeSample(lastSample + 1000);
    if (now >= deadline) break;
    pfds.clear();
    which.clear();
    bool pending = false;
    for (size_t i = 0; i < conns.size(); ++i) {
      Conn &c = conns[i];
      if (c.state == Conn::kDone || c.state == Conn::kFailed) continue;
      if ((c.state == Conn::kConnecting || c.state == Conn::kHandshake || c.state == Conn::kHead) &&
          now - c.since > kTimeoutMs) {
        closeConn(c, Conn::kFailed, kTimeout);
        continue;
      }
      pfds.push_back({c.fd, eventsFor(c), 0});
      which.push_back(i);
      pending = pending || waiting(c);
    }
    if (pfds.empty()) break;
    if (now - lastData > kTimeoutMs) {
      result = kTimeout;
      break;
    }
    int64_t wake = std::min(lastSample + 1000, deadline);
    int timeout = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(wake - now, 200)));
    int ready = poll(pfds.data(), pfds.size(), pending ? 0 : timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      result = kOther;
      break;
    }
    for (size_t k = 0; k < pfds.size(); ++k) {
      Conn &c = conns[which[k]];
      if (!pfds[k].revents && !waiting(c)) continue;
      if (c.state == Conn::kConnecting) {
        if (int failed = finishConnect(c, url, addr)) {
          closeConn(c, Conn::kFailed, failed);
          continue;
        }
      }
      if (c.state == Conn::kHandshake) {
        if (int failed = handshakeStep(c, url)) closeConn(c, Conn::kFailed, failed);
        continue;
      }
      if (c.state == Conn::kSending) {
        if (int failed = sendRequest(c)) closeConn(c, Conn::kFailed, failed);
        continue;
      }
      // Head or body: drain what is there, a bounded number of reads per
      // pass so that no connection starves the others.
      for (int reads = 0; reads < 16 && c.fd >= 0; ++reads) {
        ssize_t r;
        if (c.state == Conn::kHead) {
          char buf[4096];
          r = receive(c, buf, sizeof buf);
          if (r > 0) {
            c.head.append(buf, static_cast<size_t>(r));
            Answer a;
            bool malformed = false;
            if (parseHead(c.head, a, malformed)) {
              if (a.status != 206 && a.status != 200) {
                // A server that will not serve this range: the others carry on.
                closeConn(c, Conn::kFailed, a.status >= 400 ? kHttp : kOther);
                break;
              }
              int64_t body = static_cast<int64_t>(c.head.size() - a.headEnd);
              c.head.clear();
              c.state = Conn::kBody;
              c.got = body;
              total += body;
              lastData = nowMs();
              finishIfComplete(c);
            } else if (malformed) {
              closeConn(c, Conn::kFailed, kOther);
            }
            continue;
          }
        } else {
          size_t room = sizeof sink;
          if (c.want >= 0 && c.want - c.got < static_cast<int64_t>(room))
            room = static_cast<size_t>(c.want - c.got);
          r = receive(c, sink, room);
          if (r > 0) {
            c.got += r;
            total += r;
            lastData = nowMs();
            finishIfComplete(c);
            continue;
          }
        }
        if (r == 0) {
          // The end of the content when its length was not given; before
          // the given length, the connection broke.
          if (c.state == Conn::kBody && c.want < 0)
            closeConn(c, Conn::kDone);
          else
            closeConn(c, Conn::kFailed, kReset);
        } else if (errno != EAGAIN && errno != EINTR) {
          closeConn(c, Conn::kFailed, networkResult(errno));
        }
        break;
      }
    }
  }
  int64_t end = nowMs();
  if (end > deadline) end = deadline;
  // The last, partial second counts when it is long enough to mean something.
  if (end - lastSample >= 500 || (o.samples.empty() && end > lastSample)) takeSample(end);

  for (Conn &c : conns) {
    if (c.got > 0) ++o.connections;
    // A connection that broke in the middle of its body spoils the
    // measurement; one that never got going only means fewer connections.
    if (c.state == Conn::kFailed && c.got > 0 && result == kOk && !(nowMs() >= deadline))
      result = c.error;
    if (c.fd >= 0) close(c.fd);
  }
  if (total == 0 && result == kOk) result = conns[0].state == Conn::kFailed ? conns[0].error : kOk;
  return result;
}

bool parseArgs(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto number = [&](int &out, int lo, int hi) {
      if (i + 1 >= argc) return false;
      char *end = nullptr;
      long v = std::strtol(argv[++i], &end, 10);
      if (*end || end == argv[i] || v < lo || v > hi) return false;
      out = static_cast<int>(v);
      return true;
    };
    if (a == "-n") {
      if (!number(o.connections, 1, kMaxConnections)) return false;
    } else if (a == "-t") {
      if (!number(o.seconds, 0, 86400)) return false;
    } else if (a == "-o") {
      if (i + 1 >= argc) return false;
      o.dir = argv[++i];
    } else if (a == "-z") {
      o.discard = true;
    } else if (a == "-q") {
      o.quiet = true;
    } else if (!a.empty() && a[0] == '-') {
      return false;
    } else if (o.url.empty()) {
      o.url = a;
    } else {
      return false;
    }
  }
  return !o.url.empty() && o.discard;
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (gw::isHelp(argv[i])) gw::usageExit(kHelp, true);
  Options opt;
  if (!parseArgs(argc, argv, opt)) gw::usageExit(kHelp, false);
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = onStop;
  sigaction(SIGINT, &sa, nullptr);
  Outcome o;
  o.result = run(opt, o);
  if (o.result != kOk) o.samples.clear();
  if (!writeResult(opt.dir, o)) {
    std::fprintf(stderr, "dltool: cannot write %s/QORBE_axel_result: %s\n", opt.dir.c_str(),
                 std::strerror(errno));
    return 1;
  }
  return o.result == kOk ? 0 : 1;
}
