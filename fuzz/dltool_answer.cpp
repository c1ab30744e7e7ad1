// What dltool reads from outside: the URL it is given (first line) and a
// server's answer head (the rest).
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  size_t nl = text.find('\n');
  std::string url = text.substr(0, nl);
  std::string head = nl == std::string::npos ? std::string() : text.substr(nl + 1);
  dltool::Url u;
  if (dltool::parseUrl(url, u)) {
    if (u.host.empty() || u.path.empty() || u.path[0] != '/' || u.port.empty() || u.port.size() > 5)
      __builtin_trap();
  }
  dltool::Answer a;
  bool malformed = false;
  if (dltool::parseHead(head, a, malformed)) {
    if (a.headEnd > head.size() || a.status < 100 || a.status > 999 || malformed) __builtin_trap();
  }
  return 0;
}
