// Values of store items and chain fields as text: the notation of mibctl and
// of the catalogue's defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue.h"

namespace mib {

// Parses `text` into the `size` bytes at `out`, the value's memory form
// (numbers in the processor's byte order, addresses in network order, texts
// NUL-padded).  Returns an empty string on success, else what is wrong;
// `out` is then left untouched.
std::string parseValue(Kind kind, uint16_t size, std::string_view text, uint8_t *out);

// The text of the `size` bytes at `raw`.
std::string formatValue(Kind kind, uint16_t size, const uint8_t *raw);

// A number item or field of `kind` between its memory form and its value.
void numberToBytes(Kind kind, int64_t value, uint8_t *out);
int64_t numberFromBytes(Kind kind, const uint8_t *raw);

// Numbers of a row in the processor's order <-> big-endian, as the store's
// file keeps them.  Both directions are the same swap.
void swapRowNumbers(const Chain &chain, uint8_t *row);

}  // namespace mib
