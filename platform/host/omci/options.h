// What omci_host and omci_olt share on their command lines: numbers in a
// range, and the small files they are pointed at (instance lists, keys).
#pragma once

#include <string>

#include "frame.h"

namespace omci {

// A decimal number from low to high, the whole text.
bool parseNumber(const char *text, long low, long high, long &value);
// A file of at most `max` bytes; false with the reason (naming the file).
bool readSmallFile(const char *path, size_t max, std::string &text, std::string &why);
// The OLT session's key from a file of 32 hex digits.
bool readKeyFile(const char *path, Key &key, std::string &why);

}  // namespace omci
