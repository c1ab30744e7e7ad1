// The table the OMCI fuzz targets run against: one attribute of each kind,
// an alarm handler over the framework's alarm tables and a table callback
// that honours notification suppression.  Each target adds its own driver.
//   0 EntityID | 2 B u8 | 4 W u16 hex | 8 L u32 | 12 T text 5 | 18 H text 4 hex
//   24 R u16 read-only; row of 32.
#pragma once

#include <cstdint>

#include "omci_mib.h"

namespace fuzztable {

constexpr MIB_TABLE_INDEX kIndex = 1;
constexpr uint32_t kRowSize = 32;

inline MibAttrInfo gAttrs[] = {
    {"EntityID", "Entity ID", MIB_ATTR_TYPE_UINT16, 2, 1, 1, MIB_ATTR_DSP_HEX, MIB_ATTR_READ, 0, 1},
    {"B", "B", MIB_ATTR_TYPE_UINT8, 1, 0, 1, MIB_ATTR_DSP_DEC, MIB_ATTR_READ_WRITE, 1, 1},
    {"W", "W", MIB_ATTR_TYPE_UINT16, 2, 0, 1, MIB_ATTR_DSP_HEX, MIB_ATTR_READ_WRITE, 0, 1},
    {"L", "L", MIB_ATTR_TYPE_UINT32, 4, 0, 1, MIB_ATTR_DSP_DEC, MIB_ATTR_READ_WRITE, 1, 1},
    {"T", "T", MIB_ATTR_TYPE_STR, 5, 0, 1, MIB_ATTR_DSP_STR, MIB_ATTR_READ_WRITE, 1, 1},
    {"H", "H", MIB_ATTR_TYPE_STR, 4, 0, 1, MIB_ATTR_DSP_HEX, MIB_ATTR_READ_WRITE, 0, 1},
    {"R", "R", MIB_ATTR_TYPE_UINT16, 2, 0, 1, MIB_ATTR_DSP_DEC, MIB_ATTR_READ, 0, 1},
};
inline uint8_t gDefault[kRowSize] = {};

inline int alarm(MIB_TABLE_INDEX index, MibAlarmEvent event, uint16_t *instance, uint32_t *notify) {
  *instance = event.instanceId;
  MibAlarmTable table{};
  if (mib_alarm_table_get(index, *instance, &table) != 0) return 1;
  (void)mib_alarm_table_update(&table, event, notify);
  return mib_alarm_table_set(index, *instance, &table) == 0 ? 0 : 1;
}

inline int callback(MIB_TABLE_INDEX, void *, void *, MIB_ATTRS_SET *set, MIB_OPERA_TYPE) {
  uint32_t suppressed = 0;
  (void)omci_is_notify_suppressed_by_circuitpack(OMCI_SLOT_ANY, &suppressed);
  if (suppressed) (void)MIB_ClearAttrSet(set);
  return 0;
}

}  // namespace fuzztable
