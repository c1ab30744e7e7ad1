// mw_admin_peer: plays the admin process for mw_bridge.  Listens on the admin
// socket, takes one connection, sends the packets given as arguments and then
// those read from standard input (one a line, notation in packet_text.h), and
// prints every packet that arrives with the bridge's dump format.
//
//   mw_admin_peer [--socket PATH] [PACKET...]
//
// A line "close" closes the connection and ends the peer.  It ends too when
// the bridge closes the connection.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "packet.h"
#include "packet_text.h"
#include "usage.h"

namespace {

// Printed on standard output with status 0 for --help, and on standard error with status 2 after a
// usage error.
constexpr char kUsage[] = "usage: mw_admin_peer [--socket PATH] [PACKET...]\n";

// Parses one line of the packet notation, writes all of its bytes and echoes them labelled "sent".
// Returns -1 on a parse error or a failed send; callers ignore the result, so one bad line does
// not end the peer.
int sendLine(int conn, const std::string &line) {
  std::string error;
  const std::vector<uint8_t> bytes = mwpeer::parsePacketText(line, &error);
  if (bytes.empty()) {
    std::fprintf(stderr, "mw_admin_peer: %s\n", error.c_str());
    return -1;
  }
  size_t sent = 0;
  // A partial send resumes from the sent offset, and EINTR retries the call.
  while (sent < bytes.size()) {
    const ssize_t r = send(conn, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      std::perror("mw_admin_peer: send");
      return -1;
    }
    sent += static_cast<size_t>(r);
  }
  mwpeer::printPacket(stdout, "sent", bytes.data(), bytes.size());
  return 0;
}

// Tries every prefix that ends before a '/', then the whole path, and ignores errors so existing
// directories pass: for "/a/b" it makes "/a" and then "/a/b".
void mkdirs(const std::string &dir) {
  for (size_t i = 1; i <= dir.size(); ++i)
    if (i == dir.size() || dir[i] == '/') (void)mkdir(dir.substr(0, i).c_str(), 0755);
}

}  // namespace

int main(int argc, char **argv) {
  // Line-buffered, so each printed line reaches a pipe at once.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  (void)signal(SIGPIPE, SIG_IGN);
  std::string path = "/var/qv/tmp/interface2sock";
  int first = 1;
  if (argc > 1 && gw::isHelp(argv[1])) gw::usageExit(kUsage, true);
  if (argc > 1 && std::strcmp(argv[1], "--socket") == 0) {
    if (argc < 3) gw::usageExit(kUsage, false);
    path = argv[2];
    first = 3;
  }
  sockaddr_un addr{};
  // The path and its terminating zero must fit in sun_path.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "mw_admin_peer: bad socket path\n");
    return 2;
  }
  // Makes the parent directories, then removes any leftover socket file, which would otherwise
  // make bind fail.
  mkdirs(path.substr(0, path.rfind('/')));
  (void)unlink(path.c_str());
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 ||
      listen(listener, 1) < 0) {
    std::perror("mw_admin_peer: listen");
    return 1;
  }
  std::printf("listening on %s\n", path.c_str());
  int conn;
  // Only one connection is ever served; accept is retried after EINTR.
  while ((conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (conn < 0) {
    std::perror("mw_admin_peer: accept");
    return 1;
  }
  std::puts("bridge connected");

  // Packets from the command line go out before anything read from standard input.
  for (int i = first; i < argc; ++i) (void)sendLine(conn, argv[i]);

  std::string pending;
  bool input = true;
  static uint8_t pkt[mw::kPacketMax];
  for (;;) {
    // A negative descriptor makes poll skip that entry, so after end of input only the connection
    // is watched.
    pollfd fds[2] = {{conn, POLLIN, 0}, {input ? 0 : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (fds[1].revents) {
      char buf[4096];
      const ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) {
        input = false;
      } else {
        pending.append(buf, static_cast<size_t>(n));
        // Input is cut at newlines; an unfinished line stays in pending until the rest of it
        // arrives.
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
          const std::string line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          if (line == "close") {
            std::puts("closing the connection");
            close(conn);
            return 0;
          }
          // Lines holding only spaces, tabs or carriage returns are skipped.
          if (line.find_first_not_of(" \t\r") != std::string::npos) (void)sendLine(conn, line);
        }
      }
    }
    if (fds[0].revents) {
      // The peer goes on only after a positive length or an EMSGSIZE failure; any other result
      // ends it.
      const ssize_t length = mw::readPacket(conn, pkt);
      if (length > 0) {
        mwpeer::printPacket(stdout, "received", pkt, static_cast<size_t>(length));
      } else if (errno == EMSGSIZE) {
        std::puts("received a packet longer than 2048 bytes");
      } else {
        std::puts("bridge closed the connection");
        return 0;
      }
    }
  }
}
