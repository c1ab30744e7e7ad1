// dltool's reading of a server certificate's extensions for the address it
// names (subjectAltName IP entries): the first input byte picks the length
// of the address (4 or 16 bytes that follow), the rest is the DER.
#include <stddef.h>
#include <stdint.h>

#include "tls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t addrLen = data[0] & 1 ? 16 : 4;
  if (size < 1 + addrLen) return 0;
  (void)dltool::extensionsNameAddress(data + 1 + addrLen, size - 1 - addrLen, data + 1, addrLen);
  return 0;
}
