// The location app server: TCP 17999, one "SetLocationInfo" frame per
// connection, written into the store as location set A.
//
// Choices of this server beyond the protocol itself:
// - after a failed set-up (port taken, listen or select failing) it waits
//   before it starts over, 1 s doubling to 32 s, so a taken port never spins;
// - the length word is taken only once all four of its bytes are in;
// - a real number whose "%.5lf" text would not fit 15 characters (or that is
//   not finite) is never written, cut or otherwise: the request is refused
//   with -1, like any value the store refuses to take;
// - an "ID" that is not a JSON integer counts as no ID (-1, ID 0, nothing
//   written);
// - values reach the store from a zero-padded buffer larger than any item,
//   so an item whose kind differs from the JSON value's never reads past it;
// - sockets are close-on-exec (the agent's curl and traceroute children never
//   hold the port or a client), and a descriptor select cannot watch is
//   closed at once;
// - replies are sent with MSG_NOSIGNAL: a peer that has gone makes the write
//   fail, never the process end.
#include "app_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent.h"
#include "byte_order.h"
#include "clock.h"
#include "json_qorbe.h"
#include "log.h"
#include "mib.h"
#include "store_access.h"
#include "worker.h"

extern "C" {
SocketBuff socketbuff[QORBE_APP_CLIENTS];
}

namespace qorbe::app {
namespace {

constexpr uint32_t kPayloadMax = QORBE_APP_FRAME_MAX - 4;
constexpr size_t kRealTextMax = 15;
// Larger than any store item: a value is handed over from a zeroed buffer of
// this size, whatever the item's kind and size.
constexpr size_t kValueBuf = 4096;

// How a key's value is stored when it is a JSON integer.
enum class IntForm { I32, Low16 };

struct Key {
  const char *name;
  int item;
  bool required;
  IntForm intForm;
  bool timeStamp;  // a string is converted to an integer
};

const Key kKeys[] = {
    {"Longitude", MIB_QORBE_A_LONGITUDE, true, IntForm::I32, false},
    {"Latitude", MIB_QORBE_A_LATITUDE, true, IntForm::I32, false},
    {"Elevation", MIB_QORBE_A_ELEVATION, true, IntForm::Low16, false},
    {"HorizontalError", MIB_QORBE_A_HORIZONTAL_ERROR, true, IntForm::Low16, false},
    {"AltitudeError", MIB_QORBE_A_VERTICAL_ERROR, false, IntForm::Low16, false},
    {"AreaCode", MIB_QORBE_A_AREA_CODE, false, IntForm::I32, false},
    {"TimeStamp", MIB_QORBE_A_LOCK_TIME, false, IntForm::I32, true},
    {"GISDigest", MIB_QORBE_A_GIS_DIGEST, false, IntForm::I32, false},
};

// Hands `size` bytes at `value` to the store as item `item`, from a buffer
// that is zero beyond them.  The buffer is the server thread's own and is
// left all zero again, so it is cleared once, not on every value.
bool storeValue(int item, const void *value, size_t size) {
  alignas(8) static thread_local unsigned char buf[kValueBuf];
  const size_t n = size < kValueBuf ? size : kValueBuf - 1;
  std::memcpy(buf, value, n);
  const bool ok = mib_set(item, buf) != 0;
  std::memset(buf, 0, n);
  return ok;
}

// atoi's reading (blanks, a sign, decimal digits; 0 without digits), kept to
// the 32-bit range instead of overflowing.
int32_t textToI32(const char *text) {
  const char *p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > static_cast<long long>(INT32_MAX) + 1)
      value = static_cast<long long>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

// A text as it may go into a log line: control characters become '?', so a
// client cannot forge lines of the agent's log.
std::string printable(const char *text) {
  std::string out(text ? text : "");
  for (char &c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

// Writes one key's value; `stored` false when the value cannot be had by the
// store (the request is then refused).  Returns whether the key is present.
bool writeKey(const Key &key, json_object *doc, bool &stored) {
  int found = 0, type = 0;
  qorbe_val v = json_object_get_val_from_namex(doc, key.name, &found, &type);
  if (!found) return false;
  switch (type) {
    case json_type_boolean:
      // Present, yet there is nothing to write.
      return true;
    case json_type_int: {
      log(" name=%s intval=%u\n", key.name, static_cast<uint32_t>(v.num));
      if (key.intForm == IntForm::Low16) {
        uint16_t low = static_cast<uint16_t>(static_cast<uint32_t>(v.num) & 0xFFFFu);
        stored = storeValue(key.item, &low, sizeof low) && stored;
      } else {
        int32_t value = v.num;
        stored = storeValue(key.item, &value, sizeof value) && stored;
      }
      return true;
    }
    case json_type_string: {
      const char *text = v.text ? v.text : "";
      if (key.timeStamp) {
        int32_t value = textToI32(text);
        log(" name=%s val=%u\n", key.name, static_cast<uint32_t>(value));
        stored = storeValue(key.item, &value, sizeof value) && stored;
      } else {
        log(" name=%s val=%s\n", key.name, printable(text).c_str());
        stored = storeValue(key.item, text, std::strlen(text) + 1) && stored;
      }
      return true;
    }
    case json_type_double: {
      double d = json_object_get_double(v.value);
      char text[64];
      int n = std::snprintf(text, sizeof text, "%.5lf", d);
      if (!std::isfinite(d) || n < 0 || static_cast<size_t>(n) > kRealTextMax) {
        log("%s %d %s=%s does not fit %zu characters, request refused\n", __func__, __LINE__,
            key.name, std::isfinite(d) ? text : "(not finite)", kRealTextMax);
        stored = false;
        return true;
      }
      log(" name=%s val=%s\n", key.name, text);  // the "%.5lf" text above
      stored = storeValue(key.item, text, static_cast<size_t>(n) + 1) && stored;
      return true;
    }
    default:
      return false;
  }
}

SocketBuff *slotOf(int fd) {
  if (fd <= 0) return nullptr;
  for (SocketBuff &s : socketbuff)
    if (s.fd == fd) return &s;
  return nullptr;
}

void clearSlot(SocketBuff &s) { std::memset(&s, 0, sizeof s); }

void closeAll(int &listenFd, fd_set &all) {
  for (int fd = 0; fd < FD_SETSIZE; ++fd)
    if (FD_ISSET(fd, &all) && fd != listenFd) close(fd);
  if (listenFd >= 0) close(listenFd);
  listenFd = -1;
  FD_ZERO(&all);
  clearSlots();
}

// Creates the listening socket; -1 after logging what failed.
int openListener() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    log("socket: %s\n", std::strerror(errno));
    log("%s %d create socket error!\n", "AppProcessThread", __LINE__);
    return -1;
  }
  int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    log("setsockopt: %s\n", std::strerror(errno));
    close(fd);
    log("%s %d create socket error!\n", "AppProcessThread", __LINE__);
    return -1;
  }
  // Every connection gets a send time-out of 10 s.  Set once here: accepted
  // sockets inherit it from the listener, which saves a system call on every
  // connection.
  timeval sendLimit{10, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit) != 0)
    log("setsockopt SO_SNDTIMEO failed\n: %s\n", std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(QORBE_APP_PORT);
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    log("bind: %s\n", std::strerror(errno));
    close(fd);
    log("%s %d create socket error!\n", "AppProcessThread", __LINE__);
    return -1;
  }
  if (fd >= FD_SETSIZE) {
    log("%s %d descriptor %d beyond select's range\n", "AppProcessThread", __LINE__, fd);
    close(fd);
    log("%s %d create socket error!\n", "AppProcessThread", __LINE__);
    return -1;
  }
  return fd;
}

// Closes a client connection, once the lines about it are out: whoever
// watches the log sees them by the time the peer sees the close.
void closeClient(int fd) {
  logFlush();
  close(fd);
}

void acceptClient(int listenFd, uint32_t passTime, fd_set &all) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int fd = accept4(listenFd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    log("%s %d accept error!\n", "AppProcessThread", __LINE__);
    return;
  }
  if (fd >= FD_SETSIZE) {
    log("%s %d descriptor %d beyond select's range, closed\n", "AppProcessThread", __LINE__, fd);
    closeClient(fd);
    return;
  }
  SocketBuff *slot = nullptr;
  for (SocketBuff &s : socketbuff)
    if (s.fd == 0) {
      slot = &s;
      break;
    }
  if (!slot) {
    log("No enough socket buffer\n");
    closeClient(fd);
    return;
  }
  clearSlot(*slot);
  slot->fd = fd;
  slot->lastActive = passTime;
  char host[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
  log("Server: connect from host %s, port %d.\n", host, ntohs(peer.sin_port));
  FD_SET(fd, &all);
}

void dropClient(SocketBuff &s, fd_set &all) {
  FD_CLR(s.fd, &all);
  closeClient(s.fd);
  clearSlot(s);
}

}  // namespace

void clearSlots() {
  for (SocketBuff &s : socketbuff) clearSlot(s);
}

uint32_t restartPause(unsigned failures) {
  if (failures <= 1) return 1;
  if (failures >= 6) return 32;
  return 1u << (failures - 1);
}

}  // namespace qorbe::app

using namespace qorbe;
using namespace qorbe::app;

extern "C" void sendAPPClientReply(SocketBuff *slot, int result) {
  char text[128];
  int n = std::snprintf(text, sizeof text, "{\"Result\":%d,\"ID\":%d}", result, slot->id);
  if (n < 0 || static_cast<size_t>(n) >= sizeof text) return;
  unsigned char frame[4 + sizeof text];
  uint32_t len = static_cast<uint32_t>(n);
  gw::store_be32(frame, len);
  std::memcpy(frame + 4, text, len);
  // One write; its outcome is of no consequence (the connection closes next).
  (void)!send(slot->fd, frame, 4 + len, MSG_NOSIGNAL);
}

extern "C" void processAPPClientData(SocketBuff *slot) {
  if (!slot || slot->totalLen < 4 || slot->totalLen > QORBE_APP_FRAME_MAX) return;
  char text[QORBE_APP_FRAME_MAX - 4 + 1];
  size_t payload = static_cast<size_t>(slot->totalLen) - 4;
  std::memcpy(text, slot->buf + 4, payload);
  text[payload] = 0;
  json_object *doc = json_object_from_buf(text);
  if (!doc) return;

  int found = 0, type = 0;
  qorbe_val method = json_object_get_val_from_namex(doc, "RPCMethod", &found, &type);
  if (!found || type != json_type_string || !method.text ||
      strcasecmp(method.text, "SetLocationInfo") != 0) {
    log("%s %d !\n", __func__, __LINE__);
    json_object_put(doc);
    return;
  }

  qorbe_val id = json_object_get_val_from_name(doc, "ID");
  if (id.type != json_type_int) {
    sendAPPClientReply(slot, kRefused);
  } else {
    slot->id = id.num;
    int32_t already = 0;
    if (!store::getI32(MIB_QORBE_A_LOCATION_OK, already)) already = 0;
    if (already != 0) {
      sendAPPClientReply(slot, kAlreadySet);
    } else {
      bool required = true, stored = true;
      for (const Key &key : kKeys) {
        bool present = writeKey(key, doc, stored);
        if (key.required && !present) required = false;
      }
      int32_t one = 1;
      if (required && stored && storeValue(MIB_QORBE_A_LOCATION_OK, &one, sizeof one)) {
        log("set location ok!\n");
        if (!mib_update(MIB_UPDATE_CURRENT, 0))
          log("%s %d store flush failed\n", __func__, __LINE__);
        sendAPPClientReply(slot, kOk);
      } else {
        sendAPPClientReply(slot, kRefused);
      }
    }
  }
  log("%s %d !\n", __func__, __LINE__);
  json_object_put(doc);
}

extern "C" int read_from_client(int fd, uint32_t passTime) {
  SocketBuff *s = slotOf(fd);
  if (!s) return -1;
  s->lastActive = passTime;
  if (s->recvLen < 0 || s->recvLen >= QORBE_APP_FRAME_MAX) return -1;
  size_t room = QORBE_APP_FRAME_MAX - static_cast<size_t>(s->recvLen);
  ssize_t n;
  do {
    n = read(fd, s->buf + s->recvLen, room);
  } while (n < 0 && errno == EINTR);
  log("%s %d nbytes=%d!\n", __func__, __LINE__, static_cast<int>(n));
  if (n < 0) {
    log("%s %d listen error!\n", __func__, __LINE__);
    return -1;
  }
  if (n == 0) return -1;
  s->recvLen += static_cast<int32_t>(n);
  if (s->totalLen == 0) {
    // The length word is read once all four of its bytes are here.
    if (s->recvLen < 4) return 0;
    uint32_t length = gw::load_be32(s->buf);
    log("need recv %llu bytes,include 4 bytes length\n ",
        static_cast<unsigned long long>(length) + 4);
    if (length > kPayloadMax) {
      log("exceed %d bytes total length,close socket\n ", QORBE_APP_FRAME_MAX);
      return -1;
    }
    s->totalLen = static_cast<int32_t>(length) + 4;
  }
  if (s->recvLen < s->totalLen) return 0;
  log("%s %d totalLen=%d recvLen=%d!\n", __func__, __LINE__, s->totalLen, s->recvLen);
  processAPPClientData(s);
  return -1;
}

extern "C" void *AppProcessThread(void *) {
  unsigned failures = 0;
  int listenFd = -1;
  fd_set all;
  FD_ZERO(&all);
  for (;;) {
    if (failures > 0) {
      closeAll(listenFd, all);
      clock::sleep(restartPause(failures));
    }
    clearSlots();
    listenFd = openListener();
    if (listenFd < 0) {
      ++failures;
      continue;
    }
    FD_ZERO(&all);
    if (listen(listenFd, 1) != 0) {
      log("%s %d listen error!\n", __func__, __LINE__);
      ++failures;
      continue;
    }
    log("%s %d  Listening on port %d!\n", __func__, __LINE__, QORBE_APP_PORT);
    FD_SET(listenFd, &all);
    failures = 0;

    for (;;) {
      fd_set ready = all;
      timeval wait{1, 0};
      int n = select(FD_SETSIZE, &ready, nullptr, nullptr, &wait);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        log("%s %d select error!\n", __func__, __LINE__);
        ++failures;
        break;
      }
      // The pass's lines go out in one write once it is over.
      LogBatch batch;
      uint32_t passTime = clock::uptime();
      for (int fd = 0; n > 0 && fd < FD_SETSIZE; ++fd) {
        if (!FD_ISSET(fd, &ready)) continue;
        --n;
        if (fd == listenFd) {
          acceptClient(listenFd, passTime, all);
        } else if (read_from_client(fd, passTime) == -1) {
          FD_CLR(fd, &all);
          closeClient(fd);
          if (SocketBuff *s = slotOf(fd)) clearSlot(*s);
        }
      }
      for (SocketBuff &s : socketbuff) {
        if (s.fd == 0) continue;
        uint32_t idle = passTime - s.lastActive;
        log("timeout %d.\n", static_cast<int>(idle));
        if (idle > QORBE_APP_IDLE_LIMIT) {
          log("socket %d timeout,close!\n", s.fd);
          dropClient(s, all);
        }
      }
    }
  }
  return nullptr;
}

extern "C" int StartAppThread(void) {
  log("%s %d !\n", __func__, __LINE__);
  // A client must never be descriptor 0 (a free slot) nor 1 or 2 (where the
  // log goes): when the agent was started with any of them closed, they are
  // taken by /dev/null first.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      int null = open("/dev/null", O_RDWR);
      if (null >= 0 && null > 2) close(null);
    }
  pthread_t thread;
  int err = qorbe::startWorker(&thread, nullptr, AppProcessThread, nullptr);
  if (err != 0) return err;
  pthread_detach(thread);
  return 0;
}
