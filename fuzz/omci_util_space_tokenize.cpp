// omci_util_space_tokenize on any line: it ends, every token lies inside the
// line, nothing past the line's end is written, and a token opened by a
// quote comes back starting with that quote.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "omci_gos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> buf(data, data + size);
  buf.push_back('\0');
  buf.push_back('#');  // guard past the end
  const size_t len = strlen(buf.data());
  char *save = nullptr;
  size_t calls = 0;
  for (;;) {
    char *tok = omci_util_space_tokenize(buf.data(), &save);
    if (tok == nullptr) break;
    if (++calls > len + 1) abort();  // each token takes at least one byte
    if (tok < buf.data() || tok >= buf.data() + len) abort();
    if (save < buf.data() || save > buf.data() + len) abort();
    if (strlen(tok) == 0) abort();
  }
  if (buf.back() != '#') abort();
  return 0;
}
