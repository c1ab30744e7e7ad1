// What dltool reads from outside: the URL it is given and the heads of the
// server's answers.  Apart from the program, so that tests and the fuzzer
// reach them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace dltool {

// Answers whose head grows past this without ending are malformed.
constexpr size_t kHeadCap = 16 << 10;

// An http:// or https:// URL: host (without brackets), port (decimal text),
// path.
struct Url {
  std::string text, host, port, path;
  bool tls = false;  // https
};

// False for anything but http[s]://host[:port][/path] without blanks or
// control characters, with a port from 1 to 65535 (default 80, for https
// 443).
bool parseUrl(const std::string &text, Url &u);

struct Answer {
  int status = 0;
  int64_t length = -1;  // Content-Length, -1 when not given
  bool ranges = false;  // byte ranges offered
  bool chunked = false;
  std::string location;
  size_t headEnd = 0;  // bytes of the head within the buffer
};

// The head of an answer at the start of buf, once complete: true.  While
// more is needed false; malformed when it can never be a head.
bool parseHead(const std::string &buf, Answer &a, bool &malformed);

}  // namespace dltool
