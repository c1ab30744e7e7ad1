// A table's attributes as the daemon shows them and as OMCI carries them.
//
// Numbering: attribute n of a table (from 1, the entity id first) is OMCI
// attribute n - 1; attributes 2 to 17 have the bit 0x8000 >> (n - 2) in an
// OMCI attribute mask, and the bit 1 << (n - 1) in an attribute set.
//
// On the wire an 8-, 16- or 32-bit attribute takes 1, 2 or 4 bytes, most
// significant first; a text attribute takes `length` bytes (its row field
// has one more, for the terminator), zero-padded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame.h"
#include "layout.h"
#include "omci_mib.h"

namespace omci {

// What the daemon knows of a table.
struct TableView {
  MIB_TABLE_INDEX index = 0;
  const MibTableInfo *info = nullptr;
  const MibTableOper *oper = nullptr;
  MIB_CALLBACK_FUNC callback = nullptr;
  std::vector<AttrPlace> places;
  std::string name;
};

// The ONU data ME (kOnuDataClass, instance 0), the daemon's own: the target
// of MIB reset and MIB upload, with its one attribute MibDataSync (8-bit, the
// MIB data sync counter).
const TableView &onuDataTable();

// An attribute that holds a secret (a name with "key" in it, as the Wi-Fi
// keys): its value is shown as the mask, never as itself.
inline constexpr const char *kSecretMask = "********";
bool isSecret(std::string_view attrName);

// Attribute n's value in a row as the daemon prints it: integers in decimal
// (32-bit ones signed, as the plug-ins' dumps) or, for hexadecimal display,
// 0x with two digits a byte; texts quoted with escapes, or 0x and hex bytes.
std::string valueText(const TableView &t, uint32_t n, const uint8_t *row);
// The names of the attributes in a set, separated by spaces.
std::string setText(const TableView &t, MIB_ATTRS_SET set);

inline uint16_t maskBit(uint32_t n) { return static_cast<uint16_t>(0x8000u >> (n - 2)); }
inline MIB_ATTRS_SET setBit(uint32_t n) { return 1u << (n - 1); }
// The attribute set of an OMCI mask; the mask's bits past the table's last
// attribute go to `unknown`.
MIB_ATTRS_SET setOfMask(const TableView &t, uint16_t mask, uint16_t &unknown);

uint32_t wireSize(const TableView &t, uint32_t n);
void toWire(const TableView &t, uint32_t n, const uint8_t *row, uint8_t *out);
void fromWire(const TableView &t, uint32_t n, const uint8_t *in, uint8_t *row);

}  // namespace omci
