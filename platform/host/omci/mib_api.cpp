// The framework calls of the plug-ins: thin doors into the Framework, each
// noted in the host journal so that tests can check the order of calls.
#include <cstring>

#include "framework.h"
#include "gw_export.h"
#include "host_journal.h"
#include "omci_mib.h"

using omci::Framework;

namespace {

// The entity id of a row: its first two bytes by the row rule.
unsigned idOf(const void *row) {
  // A null row gives 0; the id only labels the journal entry, and the Framework checks null
  // itself.
  uint16_t id = 0;
  if (row != nullptr) std::memcpy(&id, row, sizeof id);
  return id;
}

// Ethernet UNIs of the device: slot 1, ports 1 to 4.
constexpr uint16_t kFirstUni = 0x0101;
// Entity ids 0x0101 to 0x0104 are the UNIs, and each maps to its distance from kFirstUni.
constexpr uint16_t kUniCount = 4;

}  // namespace

extern "C" {

// Journals before anything is checked, so refused registrations appear too; the name shows as
// "null" when the descriptor or its name is missing.
GW_EXPORT int MIB_InfoRegister(MIB_TABLE_INDEX tableIndex, MibTableInfo *pTableInfo,
                               MibTableOper *pOperations) {
  host_journal_add(
      "MIB_InfoRegister(%u, %s)", tableIndex,
      pTableInfo != nullptr && pTableInfo->tableName != nullptr ? pTableInfo->tableName : "null");
  return Framework::instance().registerTable(tableIndex, pTableInfo, pOperations);
}

GW_EXPORT int MIB_RegisterCallback(MIB_TABLE_INDEX tableIndex, uint32_t kind,
                                   MIB_CALLBACK_FUNC callback) {
  host_journal_add("MIB_RegisterCallback(%u, %u, %s)", tableIndex, kind,
                   callback != nullptr ? "callback" : "null");
  return Framework::instance().registerCallback(tableIndex, kind, callback);
}

// Attribute n is bit n - 1, so attribute 1 tests bit 0. A null set or an out-of-range index reads
// as absent rather than as an error, and this call is not journaled.
GW_EXPORT int MIB_IsInAttrSet(const MIB_ATTRS_SET *pAttrSet, uint32_t attrIndex) {
  if (pAttrSet == nullptr || attrIndex < 1 || attrIndex > MIB_ATTR_MAX) return 0;
  return (*pAttrSet >> (attrIndex - 1)) & 1u;
}

GW_EXPORT int MIB_ClearAttrSet(MIB_ATTRS_SET *pAttrSet) {
  host_journal_add("MIB_ClearAttrSet()");
  if (pAttrSet == nullptr) return MIB_ERR_PARAM;
  *pAttrSet = 0;
  return MIB_OK;
}

// Example: attrIndex 3 sets bit 0x4. Not journaled, unlike MIB_ClearAttrSet.
GW_EXPORT int MIB_SetAttrSet(MIB_ATTRS_SET *pAttrSet, uint32_t attrIndex) {
  if (pAttrSet == nullptr || attrIndex < 1 || attrIndex > MIB_ATTR_MAX) return MIB_ERR_PARAM;
  *pAttrSet |= 1u << (attrIndex - 1);
  return MIB_OK;
}

GW_EXPORT int MIB_GetAttrFromBuf(MIB_TABLE_INDEX tableIndex, uint32_t attrIndex, void *pOut,
                                 const void *pRow, uint32_t size) {
  host_journal_add("MIB_GetAttrFromBuf(%u, %u, %u)", tableIndex, attrIndex, size);
  return Framework::instance().getAttr(tableIndex, attrIndex, pOut, pRow, size);
}

GW_EXPORT int MIB_Get(MIB_TABLE_INDEX tableIndex, void *pRow, uint32_t size) {
  host_journal_add("MIB_Get(%u, 0x%04x, %u)", tableIndex, idOf(pRow), size);
  return Framework::instance().get(tableIndex, pRow, size);
}

GW_EXPORT int MIB_Set(MIB_TABLE_INDEX tableIndex, const void *pRow, uint32_t size) {
  host_journal_add("MIB_Set(%u, 0x%04x, %u)", tableIndex, idOf(pRow), size);
  return Framework::instance().set(tableIndex, pRow, size);
}

GW_EXPORT const char *MIB_GetTableName(MIB_TABLE_INDEX tableIndex) {
  host_journal_add("MIB_GetTableName(%u)", tableIndex);
  // The descriptor's own text: it lives as long as the process.
  if (auto t = Framework::instance().table(tableIndex)) return t->info->tableName;
  // The "?" answer for an unknown index is what the loader's lookup compares against to tell a
  // missing table.
  return "?";
}

GW_EXPORT int mib_alarm_table_add(MIB_TABLE_INDEX tableIndex, const void *pRow) {
  host_journal_add("mib_alarm_table_add(%u, 0x%04x)", tableIndex, idOf(pRow));
  return Framework::instance().alarmAdd(tableIndex, pRow);
}

GW_EXPORT int mib_alarm_table_del(MIB_TABLE_INDEX tableIndex, const void *pRow) {
  host_journal_add("mib_alarm_table_del(%u, 0x%04x)", tableIndex, idOf(pRow));
  return Framework::instance().alarmDel(tableIndex, pRow);
}

GW_EXPORT int mib_alarm_table_get(MIB_TABLE_INDEX tableIndex, uint16_t instanceId,
                                  MibAlarmTable *pTable) {
  host_journal_add("mib_alarm_table_get(%u, 0x%04x)", tableIndex, instanceId);
  return Framework::instance().alarmGet(tableIndex, instanceId, pTable);
}

GW_EXPORT int mib_alarm_table_set(MIB_TABLE_INDEX tableIndex, uint16_t instanceId,
                                  const MibAlarmTable *pTable) {
  host_journal_add("mib_alarm_table_set(%u, 0x%04x)", tableIndex, instanceId);
  return Framework::instance().alarmSet(tableIndex, instanceId, pTable);
}

// Journals before the parameter checks, so refused events are recorded too.
GW_EXPORT int mib_alarm_table_update(MibAlarmTable *pTable, MibAlarmEvent event,
                                     uint32_t *pNotify) {
  const unsigned number = event.alarm & 0xFFu;
  const bool raised = (event.alarm & MIB_ALARM_RAISED) != 0;
  host_journal_add("mib_alarm_table_update(0x%04x, %u, %s)", event.instanceId, number,
                   raised ? "raised" : "cleared");
  if (pTable == nullptr || pNotify == nullptr) return MIB_ERR_PARAM;
  // The alarm number is the low byte, and MIB_ALARM_RAISED marks a raise. Bits 0x7F00 must be
  // zero, and the number must be at most MIB_ALARM_NUMBER_MAX.
  if (number > MIB_ALARM_NUMBER_MAX || (event.alarm & 0x7F00u) != 0) return MIB_ERR_PARAM;
  // The bitmap is most significant bit first: alarm 10 is byte 1, bit 0x80 >> 2 = 0x20.
  uint8_t &byte = pTable->alarmBitmap[number / 8];
  const uint8_t bit = static_cast<uint8_t>(0x80u >> (number % 8));
  // Comparing with the byte before the change sets *pNotify to 1 only when the bit flips, so
  // raising an already raised alarm, or clearing a clear one, notifies nothing.
  const uint8_t before = byte;
  byte = raised ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
  *pNotify = byte != before ? 1 : 0;
  return MIB_OK;
}

// slotId is only journaled; it does not change the answer.
GW_EXPORT int omci_is_notify_suppressed_by_circuitpack(uint8_t slotId, uint32_t *pSuppressed) {
  host_journal_add("omci_is_notify_suppressed_by_circuitpack(0x%02x)", slotId);
  if (pSuppressed == nullptr) return MIB_ERR_PARAM;
  // One switch for the device: every slot's answer is the device's.
  *pSuppressed = Framework::instance().suppressed() ? 1 : 0;
  return MIB_OK;
}

GW_EXPORT int pptp_eth_uni_me_id_to_switch_port(uint16_t meId, uint16_t *pSwitchPort) {
  host_journal_add("pptp_eth_uni_me_id_to_switch_port(0x%04x)", meId);
  if (pSwitchPort == nullptr) return MIB_ERR_PARAM;
  // Example: meId 0x0103 gives switch port 2; ids outside the four UNIs give MIB_ERR_NOT_FOUND and
  // leave *pSwitchPort untouched.
  if (meId < kFirstUni || meId >= kFirstUni + kUniCount) return MIB_ERR_NOT_FOUND;
  *pSwitchPort = static_cast<uint16_t>(meId - kFirstUni);
  return MIB_OK;
}

GW_EXPORT int poe_me_id_to_port_id(uint16_t meId, uint32_t *pPortId) {
  host_journal_add("poe_me_id_to_port_id(0x%04x)", meId);
  if (pPortId == nullptr) return MIB_ERR_PARAM;
  // Same mapping as the Ethernet UNIs, so entity 0x0101 is PoE port 0.
  if (meId < kFirstUni || meId >= kFirstUni + kUniCount) return MIB_ERR_NOT_FOUND;
  *pPortId = static_cast<uint32_t>(meId - kFirstUni);
  return MIB_OK;
}

}  // extern "C"
