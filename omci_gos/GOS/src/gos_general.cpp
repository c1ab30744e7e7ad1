// Byte order between host and network (big-endian) and loads and stores of
// buffer fields.  On a big-endian host every conversion is an identity; the
// helpers assemble bytes with shifts, so the same code is right on both.
#include "gos_general.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "byte_order.h"
#include "omci_gos.h"

void gos_assert_fail(const char *cond, const char *file, int line) {
  printf("\r\nAssertion Failed:%s, file %s, line %d, pid %d\r\n", cond, file, line,
         static_cast<int>(getpid()));
  // abort() does not flush stdio; without this the line is lost whenever
  // standard output is a pipe or a file.
  fflush(stdout);
  abort();
}

namespace {

// The value whose bytes in memory are the big-endian form of v.
uint32_t to_network32(uint32_t v) {
  uint8_t b[4];
  gw::store_be32(b, v);
  uint32_t r;
  memcpy(&r, b, sizeof r);
  return r;
}

uint16_t to_network16(uint16_t v) {
  uint8_t b[2];
  gw::store_be16(b, v);
  uint16_t r;
  memcpy(&r, b, sizeof r);
  return r;
}

}  // namespace

extern "C" {

uint16_t GOS_Htons(uint16_t val) { return to_network16(val); }
uint16_t GOS_Ntohs(uint16_t val) { return to_network16(val); }
uint32_t GOS_Htonl(uint32_t val) { return to_network32(val); }
uint32_t GOS_Ntohl(uint32_t val) { return to_network32(val); }

UINT64 GOS_Htonll(UINT64 val) { return UINT64{GOS_Ntohl(val.hi), GOS_Ntohl(val.lo)}; }
UINT64 GOS_Ntohll(UINT64 val) { return GOS_Htonll(val); }

uint8_t GOS_HtonByte(uint8_t val) { return val; }

void GOS_SetUINT32(uint32_t *pDest, uint32_t val) {
  GOS_ASSERT(pDest);
  *pDest = val;
}

uint32_t GOS_GetUINT32(const uint32_t *pVal) {
  GOS_ASSERT(pVal);
  return *pVal;
}

void GOS_SetUINT16(uint16_t *pDest, uint16_t val) {
  GOS_ASSERT(pDest);
  *pDest = val;
}

uint16_t GOS_GetUINT16(const uint16_t *pVal) {
  GOS_ASSERT(pVal);
  return *pVal;
}

void GOS_UINT64ToBuff(UINT64 val, uint8_t *buf, uint32_t size) {
  uint8_t be[8];
  gw::store_be32(be, val.hi);
  gw::store_be32(be + 4, val.lo);
  // A field wider than 8 bytes is the value right-aligned behind zero bytes;
  // nothing is read from outside the eight.
  if (size == 0) return;
  if (size > sizeof be) {
    memset(buf, 0, size - sizeof be);
    buf += size - sizeof be;
    size = sizeof be;
  }
  memcpy(buf, be + sizeof be - size, size);
}

UINT64 GOS_BuffToUINT64(const uint8_t *buf, uint32_t bufSize) {
  GOS_ASSERT(bufSize > 0 && bufSize <= sizeof(UINT64));
  uint8_t t[8] = {};
  memcpy(t + sizeof t - bufSize, buf, bufSize);
  return UINT64{gw::load_be32(t), gw::load_be32(t + 4)};
}

}  // extern "C"
