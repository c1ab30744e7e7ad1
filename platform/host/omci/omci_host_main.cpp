// omci_host: the host's stand-in for the OMCI management daemon.  Loads
// libomci_gos (and sets its gLogLevel), loads each managed-entity plug-in,
// gives it a table index through mibTable_init, then runs the OLT's
// commands one a line from standard input or a script.
//
// With -u or -x it is also a virtual ONU that speaks OMCI: it answers OMCI
// messages on a UDP socket (-u, the console still reading commands) or as
// hex lines on standard input and output (-x).
#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "frame.h"
#include "omci_host.h"
#include "omci_mib.h"
#include "options.h"
#include "plugins.h"

namespace {

constexpr const char *kUsage =
    "usage: omci_host [-e] [-l LEVEL] [-g LIBOMCI_GOS] [-f SCRIPT]\n"
    "                 [-u PORT [-a ADDRESS] | -x] [-i INSTANCES] [-k KEYFILE] PLUGIN.so...\n"
    "  -e  echo each command before its results\n"
    "  -l  gLogLevel to start with (default 0)\n"
    "  -g  the support library to load (default: the one built with omci_host)\n"
    "  -f  read commands from SCRIPT instead of standard input\n"
    "  -u  answer OMCI messages on UDP PORT (0: any free port, said at start);\n"
    "      commands are still read from standard input or SCRIPT\n"
    "  -a  the address to listen on (default 127.0.0.1)\n"
    "  -x  answer OMCI messages written as hex lines on standard input, one a line,\n"
    "      on standard output; everything else goes to standard error\n"
    "  -i  the ONU's own instances, made at start and at MIB reset: lines of\n"
    "      \"TABLE ID [ID...]\"\n"
    "  -k  the OLT session's key for extended messages (32 hex digits in a file);\n"
    "      without it extended messages go unanswered\n"
    "  --help  this text\n";

// The largest instance list -i may name.
constexpr size_t kMaxList = 65536;

volatile sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

uint64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Reads one line of at most `max` bytes.  Returns false at the end of input;
// `tooLong` tells that the rest of an overlong line was dropped.
bool readLine(FILE *in, std::string &line, bool &tooLong, size_t max) {
  line.clear();
  tooLong = false;
  int c;
  bool any = false;
  while ((c = std::getc(in)) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (line.size() < max)
      line += static_cast<char>(c == '\0' ? ' ' : c);
    else
      tooLong = true;
  }
  return any;
}

// Console lines from a descriptor that poll watches: all that one read
// brings is split into lines at once, so that no line waits in a buffer poll
// cannot see.  Lines past `max` bytes are cut and flagged.
class Lines {
 public:
  explicit Lines(size_t max) : max_(max) {}
  // Reads what there is; false at the end of input.
  bool fill(int fd) {
    char buf[4096];
    ssize_t n;
    do n = read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      if (c == '\n') {
        done_.push_back({std::move(line_), tooLong_});
        line_.clear();
        tooLong_ = false;
      } else if (line_.size() < max_) {
        line_ += c == '\0' ? ' ' : c;
      } else {
        tooLong_ = true;
      }
    }
    return true;
  }
  // The next whole line (at the end of input, the last unended one too).
  bool next(std::string &line, bool &tooLong) {
    if (done_.empty() && ended_ && (!line_.empty() || tooLong_)) {
      done_.push_back({std::move(line_), tooLong_});
      line_.clear();
      tooLong_ = false;
    }
    if (done_.empty()) return false;
    line = std::move(done_.front().first);
    tooLong = done_.front().second;
    done_.pop_front();
    return true;
  }

 private:
  size_t max_;
  std::string line_;
  bool tooLong_ = false, ended_ = false;
  std::deque<std::pair<std::string, bool>> done_;
};

// The console: commands one a line.  Returns false when it says quit.
bool command(const std::string &line, bool tooLong, bool echo) {
  // Echo commands only: a transcript needs no comments or blank lines.
  const size_t first = line.find_first_not_of(" \t\r");
  if (echo && first != std::string::npos && line[first] != '#') {
    char *shown = omci_host_shown_line(line.c_str());
    std::printf("> %s%s\n", shown != nullptr ? shown : "(line not shown)", tooLong ? "..." : "");
    std::free(shown);
  }
  if (tooLong) {
    std::printf("error: line longer than %d bytes\n", OMCI_HOST_LINE_MAX);
    return true;
  }
  return omci_host_exec(stdout, line.c_str()) != 2;
}

void printCounters(FILE *out) {
  std::fflush(stdout);
  (void)omci_host_exec(out, "counters");
}

// -x: hex lines in, hex lines out on `channel`.
void hexChannel(FILE *channel) {
  std::string line;
  bool tooLong = false;
  uint8_t answer[OMCI_HOST_FRAME_MAX];
  std::vector<uint8_t> bytes;
  while (!gStop && readLine(stdin, line, tooLong, 2 * OMCI_HOST_FRAME_MAX + 64)) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    // A line that is no message in hex counts as a message of no bytes.
    if (tooLong || !omci::fromHex(line, bytes)) bytes.clear();
    const size_t n = omci_host_onu_input(bytes.data(), bytes.size(), nowMs(), answer);
    if (n > 0) std::fprintf(channel, "%s\n", omci::toHex(answer, n).c_str());
    while (const size_t m = omci_host_onu_notice(answer))
      std::fprintf(channel, "%s\n", omci::toHex(answer, m).c_str());
    std::fflush(channel);
  }
}

// -u: datagrams on the socket, commands on the console.
int udpChannel(int sock, FILE *console, bool echo) {
  sockaddr_in peer{};
  bool havePeer = false;
  bool consoleOpen = true;
  uint8_t buf[2048], answer[OMCI_HOST_FRAME_MAX];
  auto sendNotices = [&] {
    if (!havePeer) return;  // kept until an OLT has spoken
    while (const size_t m = omci_host_onu_notice(answer))
      (void)sendto(sock, answer, m, 0, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
  };
  Lines lines(OMCI_HOST_LINE_MAX);
  std::string line;
  bool tooLong = false;
  while (!gStop) {
    pollfd fds[2] = {{sock, POLLIN, 0}, {consoleOpen ? fileno(console) : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("poll");
      return 1;
    }
    if (fds[0].revents & POLLIN) {
      sockaddr_in from{};
      socklen_t fromSize = sizeof from;
      const ssize_t got = recvfrom(sock, buf, sizeof buf, MSG_TRUNC,
                                   reinterpret_cast<sockaddr *>(&from), &fromSize);
      if (got >= 0) {
        // A datagram longer than the buffer is too long for any message.
        const size_t size = std::min(static_cast<size_t>(got), sizeof buf);
        const size_t n = omci_host_onu_input(buf, size, nowMs(), answer);
        if (n > 0) {
          peer = from;
          havePeer = true;
          (void)sendto(sock, answer, n, 0, reinterpret_cast<sockaddr *>(&from), fromSize);
        }
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      consoleOpen = lines.fill(fileno(console));
      bool quit = false;
      while (!quit && lines.next(line, tooLong)) quit = !command(line, tooLong, echo);
      if (quit) break;
    }
    sendNotices();
  }
  return 0;
}

int openSocket(const char *address, long port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address, &addr.sin_addr) != 1) {
    std::fprintf(stderr, "omci_host: bad address '%s'\n", address);
    return -1;
  }
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0 || bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    std::perror("omci_host: UDP socket");
    if (sock >= 0) close(sock);
    return -1;
  }
  socklen_t size = sizeof addr;
  (void)getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &size);
  std::printf("omci listening on %s:%u\n", address, ntohs(addr.sin_port));
  return sock;
}

}  // namespace

int main(int argc, char **argv) {
  bool echo = false, hex = false;
  long level = 0, port = -1;
  const char *gos = nullptr, *script = nullptr, *instances = nullptr, *keyFile = nullptr;
  const char *address = "127.0.0.1";
  static const option kLong[] = {{"help", no_argument, nullptr, 'H'}, {nullptr, 0, nullptr, 0}};
  int opt;
  while ((opt = getopt_long(argc, argv, "el:g:f:u:a:xi:k:", kLong, nullptr)) != -1) {
    switch (opt) {
      case 'e':
        echo = true;
        break;
      case 'l':
        if (!omci::parseNumber(optarg, INT32_MIN, INT32_MAX, level)) {
          std::fputs(kUsage, stderr);
          return 2;
        }
        break;
      case 'g':
        gos = optarg;
        break;
      case 'f':
        script = optarg;
        break;
      case 'u':
        if (!omci::parseNumber(optarg, 0, 65535, port)) {
          std::fputs(kUsage, stderr);
          return 2;
        }
        break;
      case 'a':
        address = optarg;
        break;
      case 'x':
        hex = true;
        break;
      case 'i':
        instances = optarg;
        break;
      case 'k':
        keyFile = optarg;
        break;
      case 'H':
        std::fputs(kUsage, stdout);
        return 0;
      default:
        std::fputs(kUsage, stderr);
        return 2;
    }
  }
  const bool channel = hex || port >= 0;
  if ((hex && port >= 0) || (!channel && (instances || keyFile))) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  FILE *in = stdin;
  if (script != nullptr) {
    in = std::fopen(script, "re");
    if (in == nullptr) {
      std::perror(script);
      return 2;
    }
  }
  std::string list, why;
  omci::Key key{};
  if ((instances != nullptr && !omci::readSmallFile(instances, kMaxList, list, why)) ||
      (keyFile != nullptr && !omci::readKeyFile(keyFile, key, why))) {
    std::fprintf(stderr, "omci_host: %s\n", why.c_str());
    return 2;
  }

  // -x: standard output is the channel; everything printed goes to standard error.
  FILE *hexOut = nullptr;
  if (hex) {
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    hexOut = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (hexOut == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      std::perror("omci_host: standard output");
      return 1;
    }
  }
  // Line by line, so that the daemon's and the plug-ins' lines stay in order.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  omci::loadSupportLibrary(gos, static_cast<int32_t>(level), stdout);
  std::vector<const char *> plugins(argv + optind, argv + argc);
  omci::loadPlugins(plugins, stdout, [](MIB_TABLE_INDEX index) -> const char * {
    const char *table = MIB_GetTableName(index);
    return std::strcmp(table, "?") == 0 ? nullptr : table;
  });

  int status = 0;
  if (channel) {
    if (omci_host_onu_start(list.c_str(), keyFile ? key.data() : nullptr, stdout) == 2) return 1;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    if (hex) {
      hexChannel(hexOut);
    } else {
      const int sock = openSocket(address, port);
      if (sock < 0) return 1;
      status = udpChannel(sock, in, echo);
      close(sock);
    }
    printCounters(stdout);
    omci_host_onu_stop();
    if (hexOut != nullptr) std::fclose(hexOut);
  } else {
    std::string line;
    bool tooLong = false;
    while (readLine(in, line, tooLong, OMCI_HOST_LINE_MAX))
      if (!command(line, tooLong, echo)) break;
  }
  if (in != stdin) std::fclose(in);
  return status;
}
