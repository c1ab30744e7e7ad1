// qorbe_app: hands qorbe_agent a location the way the installer's phone app
// does -- one length-prefixed JSON frame to TCP 17999 -- and prints the reply.
//
//   qorbe_app [OPTIONS] [KEY=TEXT | KEY:=JSON]...   SetLocationInfo with these members
//   qorbe_app [OPTIONS] --json TEXT                  TEXT as the payload, framed
//   qorbe_app [OPTIONS] --frame                      standard input sent as it is (a raw frame)
//
// Options: --host ADDR (127.0.0.1), --port N (17999), --id N (1; "none"
// leaves ID out), --method NAME (SetLocationInfo), --split N (send N bytes at
// a time, 50 ms apart), --timeout SECONDS (10).
//
// Prints the reply's payload on standard output.  Exit status: 0 a reply
// came, 1 no reply (connection refused or closed, time-out), 2 bad usage.
#include <arpa/inet.h>
#include <json-c/json.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "usage.h"

namespace {

// The largest payload in either direction. An outgoing payload over it only draws a warning; a
// reply whose length word exceeds it is refused before any memory is allocated for it.
constexpr size_t kPayloadMax = 2044;

constexpr char kUsage[] =
    "usage: qorbe_app [--host ADDR] [--port N] [--id N|none] [--method NAME]\n"
    "                 [--split N] [--timeout SECONDS]\n"
    "                 [KEY=TEXT | KEY:=JSON]... | --json TEXT | --frame\n";

// Prints the reason, then leaves through usageExit with the usage text, which is why this function
// never returns.
[[noreturn]] void usage(const char *why) {
  std::fprintf(stderr, "qorbe_app: %s\n", why);
  gw::usageExit(kUsage, false);
}

// Strict base-10 parse: errno catches overflow, end == text catches empty text, *end catches
// trailing characters, and lo and hi bound the value. errno is cleared first because strtol sets
// it only on failure. For example, "80x" stops at 'x' and ends with "bad port".
long number(const char *text, long lo, long hi, const char *what) {
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno || end == text || *end || v < lo || v > hi) usage((std::string("bad ") + what).c_str());
  return v;
}

// The whole text as one JSON value, or null.
json_object *parseWhole(const char *text) {
  // A tokener is used rather than a one-call parse so that the end of the parse can be compared
  // with the length of the text.
  json_tokener *tok = json_tokener_new();
  if (!tok) return nullptr;
  size_t len = std::strlen(text);
  // The terminating NUL goes in too: it ends a bare number.
  json_object *v = json_tokener_parse_ex(tok, text, static_cast<int>(len + 1));
  // A value followed by more text stops short of len, so the text is refused.
  bool whole =
      json_tokener_get_error(tok) == json_tokener_success && json_tokener_get_parse_end(tok) >= len;
  json_tokener_free(tok);
  if (!whole) {
    json_object_put(v);
    return nullptr;
  }
  return v ? v : json_object_new_null();  // "null" parses as no object
}

// A four-byte big-endian length followed by the payload. For example, a 300-byte payload gets the
// prefix 00 00 01 2C.
std::string frameOf(const std::string &payload) {
  uint32_t n = static_cast<uint32_t>(payload.size());
  std::string frame = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)};
  return frame + payload;
}

// Tries each address getaddrinfo returns, in order, and stops at the first that connects. A failed
// connect is reported and the next address is tried; a failed socket() moves on silently. Returns
// -1 when none succeeds.
int connectTo(const std::string &host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *list = nullptr;
  std::string service = std::to_string(port);
  if (int err = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); err != 0) {
    std::fprintf(stderr, "qorbe_app: %s: %s\n", host.c_str(), gai_strerror(err));
    return -1;
  }
  int fd = -1;
  for (addrinfo *a = list; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      std::fprintf(stderr, "qorbe_app: connect %s:%d: %s\n", host.c_str(), port,
                   std::strerror(errno));
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(list);
  return fd;
}

bool sendAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE that would end the
    // program; a return of zero also counts as failure.
    ssize_t w = send(fd, data, size, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

// Reads exactly size bytes before the deadline; false on end, error or time-out.
bool readAll(int fd, unsigned char *out, size_t size,
             std::chrono::steady_clock::time_point deadline) {
  // The time left is worked out again on each pass, so several short reads still share one
  // deadline. It is rounded down to milliseconds, so under 1 ms left counts as expired. A recv of
  // 0 means the peer closed.
  while (size > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = recv(fd, out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Parses the arguments and builds one frame, then connects, sends the frame and reads exactly one
// framed reply.
int main(int argc, char **argv) {
  std::string host = "127.0.0.1", method = "SetLocationInfo", json;
  int port = 17999, split = 0, timeout = 10;
  long id = 1;
  bool withId = true, rawFrame = false, rawJson = false;
  std::vector<std::string> members;

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Consumes the next argument and advances i past it, so an option's value is never taken as a
    // member.
    auto value = [&]() -> const char * {
      if (i + 1 >= argc) usage((a + " needs a value").c_str());
      return argv[++i];
    };
    if (a == "--host")
      host = value();
    else if (a == "--port")
      port = static_cast<int>(number(value(), 1, 65535, "port"));
    else if (a == "--id") {
      const char *v = value();
      withId = std::strcmp(v, "none") != 0;
      // The ID is added as a 32-bit JSON integer, hence the int32 range.
      if (withId) id = number(v, INT32_MIN, INT32_MAX, "id");
    } else if (a == "--method")
      method = value();
    else if (a == "--split")
      split = static_cast<int>(number(value(), 1, 1 << 20, "split"));
    else if (a == "--timeout")
      timeout = static_cast<int>(number(value(), 1, 3600, "timeout"));
    else if (a == "--json") {
      json = value();
      rawJson = true;
    } else if (a == "--frame")
      rawFrame = true;
    else if (gw::isHelp(a))
      gw::usageExit(kUsage, true);
    else if (a.rfind("--", 0) == 0)
      usage(("unknown option " + a).c_str());
    else
      members.push_back(a);
  }
  // Members are only used when the request object is built here, so they conflict with both raw
  // modes.
  if ((rawFrame || rawJson) && !members.empty())
    usage("members go with neither --json nor --frame");
  if (rawFrame && rawJson) usage("--json or --frame, not both");

  std::string frame;
  if (rawFrame) {
    char buf[4096];
    // Reads to end of input. The bytes, including whatever length prefix they carry, are sent
    // unchanged and unchecked.
    for (ssize_t n; (n = read(0, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) usage("cannot read standard input");
      frame.append(buf, static_cast<size_t>(n));
    }
  } else {
    if (!rawJson) {
      // RPCMethod and ID go in first, then the members in order. json-c replaces an existing key,
      // so a later member can override an earlier one, or override RPCMethod or ID.
      json_object *req = json_object_new_object();
      json_object_object_add(req, "RPCMethod", json_object_new_string(method.c_str()));
      if (withId) json_object_object_add(req, "ID", json_object_new_int(static_cast<int32_t>(id)));
      for (const std::string &m : members) {
        size_t colon = m.find(":=");
        size_t eq = m.find('=');
        if (eq == std::string::npos || eq == 0) usage(("not KEY=TEXT or KEY:=JSON: " + m).c_str());
        json_object *v;
        std::string key;
        // KEY:=JSON only when ":=" sits right before the first '='. For "a:=5", colon 1 and eq 2
        // give the JSON 5; for "a=b:=c", eq 1 and colon 3 give the text "b:=c".
        if (colon != std::string::npos && colon + 1 == eq) {
          key = m.substr(0, colon);
          v = parseWhole(m.c_str() + eq + 1);
          if (!v) usage(("not JSON: " + m.substr(eq + 1)).c_str());
          // A JSON null is stored as a null pointer, which json-c writes out as null.
          if (json_object_is_type(v, json_type_null)) {
            json_object_put(v);
            v = nullptr;
          }
        } else {
          key = m.substr(0, eq);
          v = json_object_new_string(m.c_str() + eq + 1);
        }
        json_object_object_add(req, key.c_str(), v);
      }
      // Copied into the string before req is released, since the returned text belongs to req.
      json = json_object_to_json_string_ext(req, JSON_C_TO_STRING_PLAIN);
      json_object_put(req);
    }
    // An oversized payload is still sent, so the agent's refusal can be exercised.
    if (json.size() > kPayloadMax)
      std::fprintf(stderr,
                   "qorbe_app: payload of %zu bytes is over %zu; the agent will refuse it\n",
                   json.size(), kPayloadMax);
    std::fprintf(stderr, "qorbe_app: sending %s\n", json.c_str());
    frame = frameOf(json);
  }

  int fd = connectTo(host, port);
  if (fd < 0) return 1;
  // Without --split the whole frame goes in one sendAll. For example, a 10-byte frame with --split
  // 4 goes as 4, 4 and 2 bytes with two 50 ms pauses. A failed send stops sending, but the reply
  // is still awaited.
  for (size_t at = 0; at < frame.size();) {
    size_t n =
        split > 0 ? std::min(frame.size() - at, static_cast<size_t>(split)) : frame.size() - at;
    if (!sendAll(fd, frame.data() + at, n)) {
      std::fprintf(stderr, "qorbe_app: send: %s\n", std::strerror(errno));
      break;
    }
    at += n;
    if (split > 0 && at < frame.size()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // The clock starts after sending and covers both the length word and the payload.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  unsigned char word[4];
  if (!readAll(fd, word, sizeof word, deadline)) {
    std::fprintf(stderr, "qorbe_app: no reply\n");
    close(fd);
    return 1;
  }
  // Big-endian, mirroring frameOf.
  uint32_t length =
      (uint32_t{word[0]} << 24) | (uint32_t{word[1]} << 16) | (uint32_t{word[2]} << 8) | word[3];
  if (length > kPayloadMax) {
    std::fprintf(stderr, "qorbe_app: reply length %u is over %zu\n", length, kPayloadMax);
    close(fd);
    return 1;
  }
  std::string reply(length, '\0');
  if (!readAll(fd, reinterpret_cast<unsigned char *>(reply.data()), length, deadline)) {
    std::fprintf(stderr, "qorbe_app: reply cut short\n");
    close(fd);
    return 1;
  }
  close(fd);
  // The payload is written raw, followed by a newline.
  std::fwrite(reply.data(), 1, reply.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
