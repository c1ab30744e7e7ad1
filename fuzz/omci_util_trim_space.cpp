// omci_util_trim_space on any bytes: the result lies inside the buffer,
// starts and ends on something other than white space, and only white space
// was overwritten.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "omci_gos.h"

static bool white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> buf(data, data + size);
  buf.push_back('\0');
  const std::vector<char> before = buf;
  const size_t len = strlen(buf.data());
  char *out = omci_util_trim_space(buf.data());
  if (out < buf.data() || out > buf.data() + len) abort();
  const size_t outLen = strlen(out);
  if (outLen != 0 && (white(out[0]) || white(out[outLen - 1]))) abort();
  for (size_t i = 0; i < buf.size(); ++i)
    if (buf[i] != before[i] && !(buf[i] == '\0' && white(before[i]))) abort();
  return 0;
}
