// The alarm handler shared by the CATV configuration and loopback detection
// tables: one event in, the instance's alarm table updated, and whether the
// OLT hears of it.
#include "omci_me.h"

extern "C" int me_alarm_handler(MIB_TABLE_INDEX tableIndex, MibAlarmEvent event,
                                uint16_t *pInstanceId, uint32_t *pNotify) {
  if (pInstanceId == nullptr || pNotify == nullptr) return ME_ERR_PARAM;
  *pNotify = 0;
  *pInstanceId = event.instanceId;

  MibAlarmTable table{};
  if (mib_alarm_table_get(tableIndex, *pInstanceId, &table) != 0) {
    me_error("Get alarm table fail: %s, 0x%x", MIB_GetTableName(tableIndex), *pInstanceId);
    return ME_FAIL;
  }
  (void)mib_alarm_table_update(&table, event, pNotify);
  if (*pNotify == 0) return ME_OK;  // nothing changed

  if (mib_alarm_table_set(tableIndex, *pInstanceId, &table) != 0) {
    me_error("Set alarm table fail: %s, 0x%x", MIB_GetTableName(tableIndex), *pInstanceId);
    return ME_FAIL;
  }
  uint32_t suppressed = 0;
  (void)omci_is_notify_suppressed_by_circuitpack(OMCI_SLOT_ANY, &suppressed);
  if (suppressed != 0) *pNotify = 0;
  return ME_OK;
}
