/*
 * Reads store items with mib_get into a zeroed local scratch buffer and copies out only what the
 * caller's type or buffer holds. Writes go straight to mib_set, and flush makes them lasting
 * through mib_update.
 */
#include "store_access.h"

#include <cstring>

#include "mib.h"

namespace qorbe::store {
namespace {

// Larger than any item, so that a store whose item is bigger than the agent's
// buffer can never write past it.
constexpr size_t kScratch = 4096;

template <typename T>
bool getNumber(int id, T &out) {
  alignas(8) unsigned char scratch[kScratch] = {};
  if (!mib_get(id, scratch)) return false;
  // Only the first sizeof out bytes are taken, read in host byte order: 2 for getU16, 4 for
  // getI32.
  std::memcpy(&out, scratch, sizeof out);
  return true;
}

}  // namespace

bool getI32(int id, int32_t &out) { return getNumber(id, out); }
bool getU32(int id, uint32_t &out) { return getNumber(id, out); }
bool getI16(int id, int16_t &out) { return getNumber(id, out); }
bool getU16(int id, uint16_t &out) { return getNumber(id, out); }

bool getMac(int id, uint8_t (&mac)[6]) {
  alignas(8) unsigned char scratch[kScratch] = {};
  if (!mib_get(id, scratch)) return false;
  std::memcpy(mac, scratch, 6);
  return true;
}

bool getText(int id, char *buf, size_t size) {
  if (!buf || size == 0) return false;
  buf[0] = 0;
  char scratch[kScratch] = {};
  if (!mib_get(id, scratch)) return false;
  // The forced last 0 keeps strnlen inside scratch. With size 8 and a stored "abcdefghij", n is 7
  // and buf gets "abcdefg".
  scratch[kScratch - 1] = 0;
  size_t n = strnlen(scratch, size - 1);
  std::memcpy(buf, scratch, n);
  buf[n] = 0;
  return true;
}

void setI32(int id, int32_t value) { (void)mib_set(id, &value); }
void setText(int id, const char *text) { (void)mib_set(id, text ? text : ""); }

void flush() { (void)mib_update(MIB_UPDATE_CURRENT, 0); }

}  // namespace qorbe::store
