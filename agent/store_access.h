// Typed access to the agent's items of the configuration store.  Store
// contents are outside input: every text read here comes back NUL-terminated
// and cut to the caller's buffer, whatever the store holds.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qorbe::store {

bool getI32(int id, int32_t &out);
bool getU32(int id, uint32_t &out);
bool getI16(int id, int16_t &out);
bool getU16(int id, uint16_t &out);
bool getMac(int id, uint8_t (&mac)[6]);
// Reads a text item into buf (size bytes, at least 1); false when unreadable
// (buf is then empty).
bool getText(int id, char *buf, size_t size);

void setI32(int id, int32_t value);
void setText(int id, const char *text);

// Makes every value set so far lasting (mib_update(MIB_UPDATE_CURRENT, 0)).
void flush();

}  // namespace qorbe::store
