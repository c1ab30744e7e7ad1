/*
 * Parses the two inputs dltool reads from outside: a download URL, split into host, port and path,
 * and the head of a server answer, reduced to its status and the few headers the downloader acts
 * on. parseUrl fills the Url as it goes, so a false result can leave some fields set. parseHead is
 * called again on a growing buffer. It returns false until a blank line ends the head, and then
 * headEnd says where the body starts in that same buffer.
 */
#include "http.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace dltool {

bool parseUrl(const std::string &text, Url &u) {
  u.tls = strncasecmp(text.c_str(), "https://", 8) == 0;
  if (!u.tls && strncasecmp(text.c_str(), "http://", 7) != 0) return false;
  // Any space, control byte or DEL rejects the whole URL; bytes above 0x7f pass because of the
  // unsigned cast.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  const char *standard = u.tls ? "443" : "80";
  std::string rest = text.substr(u.tls ? 8 : 7);
  size_t slash = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, slash);
  u.path = slash == std::string::npos ? "/" : rest.substr(slash);
  if (u.path[0] != '/') u.path = "/" + u.path;
  size_t hash = u.path.find('#');
  if (hash != std::string::npos) u.path.resize(hash);
  // User information is cut off at the last @, so u@host:81 keeps "host:81".
  if (authority.find('@') != std::string::npos)
    authority = authority.substr(authority.rfind('@') + 1);
  // A bracketed literal such as [::1]:8080 gives host "::1" and port "8080"; anything but a colon
  // after ] is rejected.
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    u.host = authority.substr(1, close - 1);
    std::string after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return false;
    u.port = after.empty() ? standard : after.substr(1);
  } else {
    // Without brackets the last colon splits off the port: h:8080 gives "8080", and plain h gives
    // the scheme's default.
    size_t colon = authority.rfind(':');
    u.host = authority.substr(0, colon);
    u.port = colon == std::string::npos ? standard : authority.substr(colon + 1);
  }
  // An empty port, as in h: or [::1]:, falls back to the default.
  if (u.port.empty()) u.port = standard;
  // At most five digits keeps atoi in range; 0, 65536 and signed ports are rejected.
  if (u.host.empty() || u.port.size() > 5 ||
      u.port.find_first_not_of("0123456789") != std::string::npos ||
      std::atoi(u.port.c_str()) < 1 || std::atoi(u.port.c_str()) > 65535)
    return false;
  u.text = text;
  return true;
}

// The head of an answer, once complete; false while more is needed.
bool parseHead(const std::string &buf, Answer &a, bool &malformed) {
  malformed = false;
  // A CRLF blank line is looked for first, and a bare LF one only if there is none; skip is that
  // terminator's length, so headEnd points just past it.
  size_t end = buf.find("\r\n\r\n");
  size_t skip = 4;
  if (end == std::string::npos) {
    end = buf.find("\n\n");
    skip = 2;
  }
  if (end == std::string::npos) {
    // An incomplete head is malformed only once more than kHeadCap bytes have come without an end;
    // below that the caller keeps reading.
    malformed = buf.size() > kHeadCap;
    return false;
  }
  a.headEnd = end + skip;
  std::string head = buf.substr(0, end);
  size_t pos = 0;
  bool first = true;
  // The <= lets the last line, which has no newline, be read: nl becomes head.size(), and pos then
  // passes the end.
  while (pos <= head.size()) {
    size_t nl = head.find('\n', pos);
    if (nl == std::string::npos) nl = head.size();
    std::string line = head.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = nl + 1;
    if (first) {
      first = false;
      // The code is read after the first space, so "HTTP/1.1 404 Not Found" gives 404, while a
      // status line with no space gives 0 and is malformed.
      if (line.compare(0, 5, "HTTP/") != 0) {
        malformed = true;
        return false;
      }
      size_t sp = line.find(' ');
      a.status = sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
      if (a.status < 100 || a.status > 999) {
        malformed = true;
        return false;
      }
      continue;
    }
    size_t colon = line.find(':');
    // Lines without a colon are skipped, not rejected.
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.erase(0, 1);
    // Names match case-insensitively; a repeated Content-Length or Location keeps the last value.
    if (strcasecmp(name.c_str(), "Content-Length") == 0) {
      char *e = nullptr;
      long long n = std::strtoll(value.c_str(), &e, 10);
      // A value with no leading digits, or a negative one, gives -1 as if absent; "12abc" still
      // reads as 12.
      a.length = e != value.c_str() && n >= 0 ? n : -1;
    } else if (strcasecmp(name.c_str(), "Accept-Ranges") == 0) {
      // Only a value starting with "bytes" turns ranges on; "none" turns it off.
      a.ranges = strncasecmp(value.c_str(), "bytes", 5) == 0;
    } else if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0) {
      a.chunked = strcasestr(value.c_str(), "chunked") != nullptr;
    } else if (strcasecmp(name.c_str(), "Location") == 0) {
      a.location = value;
    } else if (strcasecmp(name.c_str(), "Content-Range") == 0) {
      // A Content-Range header shows a range was answered, so ranges counts as offered.
      a.ranges = true;
    }
  }
  return true;
}

}  // namespace dltool
