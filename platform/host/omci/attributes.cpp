/*
 * Converts attribute values of the host's tables between row images, wire bytes and text. A
 * TableView's places give each attribute's offset and size in a row, where integers sit in host
 * byte order. toWire and fromWire move one attribute between that row and its big-endian wire
 * field, copying strings at their declared length. valueText renders one attribute for display,
 * setText and setOfMask translate between attribute sets and wire masks, and onuDataTable builds a
 * fixed two-attribute view once.
 */
#include "attributes.h"

#include <cstdio>
#include <cstring>

#include "frame.h"

namespace omci {

// Looks for "key" anywhere in the name, ignoring case: ORing 0x20 folds upper-case letters onto
// lower-case, so "Encryptkey1" matches at position 7.
bool isSecret(std::string_view attrName) {
  // Writing the bound as i + 3 <= size avoids unsigned underflow, so names shorter than three
  // characters simply return false.
  for (size_t i = 0; i + 3 <= attrName.size(); ++i)
    if ((attrName[i] | 0x20) == 'k' && (attrName[i + 1] | 0x20) == 'e' &&
        (attrName[i + 2] | 0x20) == 'y')
      return true;
  return false;
}

namespace {

// Sizes 1 and 2 are read as such and any other size as 4 bytes; memcpy is used because a row field
// may be unaligned.
uint32_t integerAt(const uint8_t *f, uint32_t size) {
  if (size == 1) return f[0];
  if (size == 2) {
    uint16_t w;
    std::memcpy(&w, f, 2);
    return w;
  }
  uint32_t d;
  std::memcpy(&d, f, 4);
  return d;
}

void putInteger(uint8_t *f, uint32_t size, uint32_t value) {
  if (size == 1) {
    f[0] = static_cast<uint8_t>(value);
  } else if (size == 2) {
    const auto w = static_cast<uint16_t>(value);
    std::memcpy(f, &w, 2);
  } else {
    std::memcpy(f, &value, 4);
  }
}

}  // namespace

const TableView &onuDataTable() {
  static MibAttrInfo attrs[] = {
      {"EntityID", "Entity ID", MIB_ATTR_TYPE_UINT16, 2, 1, 1, MIB_ATTR_DSP_HEX, MIB_ATTR_READ, 0,
       1},
      {"MibDataSync", "MIB data sync", MIB_ATTR_TYPE_UINT8, 1, 0, 1, MIB_ATTR_DSP_DEC,
       MIB_ATTR_READ_WRITE, 0, 1},
  };
  static uint8_t defaults[8] = {};
  static MibTableInfo info = {"ONUdata",
                              "ONUD",
                              "ONU data",
                              kOnuDataClass,
                              0,
                              4,
                              (1u << 8) | (1u << 9) | (1u << 13) | (1u << 14) | (1u << 15),
                              2,
                              sizeof defaults,
                              defaults,
                              attrs};
  // The view is built on the first call only; the reason a layout fails is dropped.
  static const TableView view = [] {
    TableView v;
    v.info = &info;
    v.name = info.tableName;
    std::string why;
    (void)layOutRow(info, v.places, why);
    return v;
  }();
  return view;
}

std::string valueText(const TableView &t, uint32_t n, const uint8_t *row) {
  const MibAttrInfo &a = t.info->attrs[n - 1];
  const AttrPlace &p = t.places[n - 1];
  const uint8_t *f = row + p.offset;
  char buf[64];
  // The mask is chosen before the display format, so a key shown in hex never appears either.
  if (isSecret(a.attrName)) return kSecretMask;
  if (a.dataType == MIB_ATTR_TYPE_STR) {
    if (a.displayFormat == MIB_ATTR_DSP_HEX) return "0x" + toHex(f, a.length);
    std::string s = "\"";
    // Stops at the first zero byte or the declared length, escaping quotes and backslashes and
    // writing control or non-ASCII bytes as \xNN, so a tab becomes \x09.
    for (uint32_t i = 0; i < a.length && f[i] != 0; ++i) {
      const auto c = static_cast<char>(f[i]);
      if (c == '"' || c == '\\') {
        s += '\\';
        s += c;
      } else if (f[i] < 0x20 || f[i] >= 0x7F) {
        std::snprintf(buf, sizeof buf, "\\x%02x", f[i]);
        s += buf;
      } else {
        s += c;
      }
    }
    return s + "\"";
  }
  const uint32_t u = integerAt(f, p.size);
  // The hex width is twice the field size: a 2-byte 0x1F prints as 0x001f.
  if (a.displayFormat == MIB_ATTR_DSP_HEX)
    std::snprintf(buf, sizeof buf, "0x%0*x", static_cast<int>(p.size * 2), u);
  else if (p.size == 4)
    std::snprintf(buf, sizeof buf, "%d", static_cast<int32_t>(u));  // as the plug-ins' dumps
  else
    std::snprintf(buf, sizeof buf, "%u", u);
  return buf;
}

std::string setText(const TableView &t, MIB_ATTRS_SET set) {
  std::string text;
  for (uint32_t n = 1; n <= t.info->attrCount; ++n)
    if (set & setBit(n)) {
      if (!text.empty()) text += ' ';
      text += t.info->attrs[n - 1].attrName;
    }
  return text;
}

MIB_ATTRS_SET setOfMask(const TableView &t, uint16_t mask, uint16_t &unknown) {
  MIB_ATTRS_SET set = 0;
  unknown = 0;
  // Attribute 1, the entity id, is never taken from a mask; bits beyond the table's count are
  // returned in unknown.
  for (uint32_t n = 2; n <= MIB_ATTR_MAX; ++n) {
    if ((mask & maskBit(n)) == 0) continue;
    if (n <= t.info->attrCount)
      set |= setBit(n);
    else
      unknown |= maskBit(n);
  }
  return set;
}

uint32_t wireSize(const TableView &t, uint32_t n) {
  const MibAttrInfo &a = t.info->attrs[n - 1];
  // Strings travel at their declared length, while integers use the row field's size.
  return a.dataType == MIB_ATTR_TYPE_STR ? a.length : t.places[n - 1].size;
}

void toWire(const TableView &t, uint32_t n, const uint8_t *row, uint8_t *out) {
  const AttrPlace &p = t.places[n - 1];
  const uint8_t *f = row + p.offset;
  if (t.info->attrs[n - 1].dataType == MIB_ATTR_TYPE_STR) {
    std::memcpy(out, f, wireSize(t, n));
    return;
  }
  const uint32_t v = integerAt(f, p.size);
  if (p.size == 1)
    out[0] = static_cast<uint8_t>(v);
  else if (p.size == 2)
    store_be16(out, static_cast<uint16_t>(v));
  else
    store_be32(out, v);
}

void fromWire(const TableView &t, uint32_t n, const uint8_t *in, uint8_t *row) {
  const AttrPlace &p = t.places[n - 1];
  uint8_t *f = row + p.offset;
  if (t.info->attrs[n - 1].dataType == MIB_ATTR_TYPE_STR) {
    std::memcpy(f, in, wireSize(t, n));
    // The field's last byte is zeroed so the stored text always ends inside the field.
    f[p.size - 1] = 0;
    return;
  }
  putInteger(f, p.size, p.size == 1 ? in[0] : p.size == 2 ? load_be16(in) : load_be32(in));
}

}  // namespace omci
