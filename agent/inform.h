// Parts of the Inform messages that other modules and tests reach.
#pragma once

#include <stdint.h>

namespace qorbe {

// "Base MAC + 2" as 12 upper-case hexadecimal digits.  The sum carries into
// the higher bytes (the MAC read as a 48-bit number), so a last byte of 0xFE
// or 0xFF still gives a 12-digit address: the next block's addresses, as a
// vendor's consecutive MAC range runs.
void wanMacText(const uint8_t (&mac)[6], char (&out)[13]);

// The device UUID, read from the store into a 64-byte buffer.
void readUuid(char (&uuid)[64]);

}  // namespace qorbe
