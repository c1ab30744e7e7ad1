/*
 * Decides whether a table descriptor follows the row rule and, if it does, where each attribute
 * sits in a row. layOutRow checks the descriptor's own fields, then walks the attributes in order,
 * asking widthOf for each one's size and alignment and placing it at the next aligned offset after
 * the previous one. The resulting places feed the Framework's attribute reads and its entity id
 * lookup.
 */
#include "layout.h"

#include <cstring>
#include <set>
#include <string_view>

namespace omci {

namespace {

// Sets size and alignment for a data type and reports whether the declared length matches it.
// Integers must declare their own width; texts take length + 1 bytes for a terminating byte, with
// length from 1 to kRowMax - 1. Any other type is refused.
bool widthOf(const MibAttrInfo &a, uint32_t &size, uint32_t &align) {
  switch (a.dataType) {
    case MIB_ATTR_TYPE_UINT8:
      size = align = 1;
      return a.length == 1;
    case MIB_ATTR_TYPE_UINT16:
      size = align = 2;
      return a.length == 2;
    case MIB_ATTR_TYPE_UINT32:
      size = align = 4;
      return a.length == 4;
    case MIB_ATTR_TYPE_STR:
      size = a.length + 1;
      align = 1;
      return a.length >= 1 && a.length < kRowMax;
    default:
      return false;
  }
}

}  // namespace

bool layOutRow(const MibTableInfo &info, std::vector<AttrPlace> &places, std::string &why) {
  // Cleared first, so a failed call leaves places holding only the attributes placed before the
  // failure.
  places.clear();
  if (info.tableName == nullptr || info.tableName[0] == '\0') {
    why = "the table has no name";
    return false;
  }
  const std::string table = info.tableName;
  auto fail = [&](const std::string &reason) {
    why = "table " + table + ": " + reason;
    return false;
  };
  if (info.shortName == nullptr || info.description == nullptr)
    return fail("short name or description missing");
  if (info.attrCount < 1 || info.attrCount > MIB_ATTR_MAX)
    return fail("attrCount " + std::to_string(info.attrCount) + " outside 1 to " +
                std::to_string(MIB_ATTR_MAX));
  if (info.attrs == nullptr) return fail("no attribute records");
  if (info.defaultRow == nullptr) return fail("no default row");
  // Example: rowSize 16 passes; 0, 12 and 4104 fail.
  if (info.rowSize == 0 || info.rowSize > kRowMax || info.rowSize % 8 != 0)
    return fail("rowSize " + std::to_string(info.rowSize) + " is not a multiple of 8 from 8 to " +
                std::to_string(kRowMax));

  std::set<std::string_view> names;
  uint32_t end = 0;
  for (uint32_t n = 1; n <= info.attrCount; ++n) {
    const MibAttrInfo &a = info.attrs[n - 1];
    const std::string which = "attribute " + std::to_string(n);
    if (a.attrName == nullptr || a.attrName[0] == '\0') return fail(which + " has no name");
    const std::string named = which + " " + a.attrName;
    if (a.description == nullptr) return fail(named + " has no description");
    // The set holds views into the descriptor's own name strings, which stay valid for the whole
    // loop.
    if (!names.insert(a.attrName).second) return fail(named + ": name used twice");
    uint32_t size = 0, align = 1;
    if (!widthOf(a, size, align))
      return fail(named + ": data type " + std::to_string(a.dataType) + " with length " +
                  std::to_string(a.length));
    if (a.access != MIB_ATTR_READ && a.access != MIB_ATTR_READ_WRITE)
      return fail(named + ": access " + std::to_string(a.access));
    if (a.displayFormat > MIB_ATTR_DSP_HEX)
      return fail(named + ": display format " + std::to_string(a.displayFormat));
    // Attribute 1 must be a read-only 16-bit index named EntityID, which puts it at offset 0 with
    // size 2; the entity id readers rely on that.
    if (n == 1) {
      if (std::strcmp(a.attrName, "EntityID") != 0 || a.dataType != MIB_ATTR_TYPE_UINT16 ||
          a.isIndex != 1 || a.access != MIB_ATTR_READ)
        return fail("attribute 1 must be the entity id: EntityID, 16-bit, index, read");
    } else if (a.isIndex != 0) {
      return fail(named + ": only the entity id is an index");
    }
    // Rounds end up to the alignment. Example: EntityID ends at 2, a UINT8 sits at 2 and ends at
    // 3, then a UINT32 goes to (3 + 3) / 4 * 4 = 4 and ends at 8, which fits rowSize 8.
    const uint32_t offset = (end + align - 1) / align * align;
    end = offset + size;
    if (end > info.rowSize)
      return fail(named + " ends at byte " + std::to_string(end) + ", past rowSize " +
                  std::to_string(info.rowSize));
    places.push_back({offset, size});
  }
  return true;
}

}  // namespace omci
