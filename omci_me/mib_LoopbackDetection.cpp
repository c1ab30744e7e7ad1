// Loopback detection managed entity (class 0xFFF3): one instance per
// Ethernet UNI, named by the UNI's ME id.  The detection runs in a kernel
// driver with one switch for the whole device, /proc/vqnt_drv/vqnt_enable,
// which the plug-in turns with fixed shell commands that carry only a digit.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "omci_me.h"

namespace {

// Row image as the MIB core stores it; the static_asserts below tie its size and offsets to the
// descriptor table, so adding or moving a field means editing both together.
struct LoopbackDetectionRow {
  uint16_t entityId;
  uint8_t enable;
  uint8_t loopbackDetected;
  // Brings the row to the 8 bytes that ruleRowSize derives from the three attributes: 2 for the
  // entity id, 1 each for the two flags, 4 of padding.
  uint8_t pad[4];
};

constexpr uint32_t kAttrCount = 3;
constexpr MibAttrInfo kAttrs[kAttrCount] = {
    me::entityIdAttr(),
    me::attr("Enable", "Loopback Detection Enable", MIB_ATTR_TYPE_UINT8, MIB_ATTR_DSP_DEC,
             MIB_ATTR_READ_WRITE),
    me::attr("LoopbackDetected", "Loopback Detected", MIB_ATTR_TYPE_UINT8, MIB_ATTR_DSP_DEC,
             MIB_ATTR_READ),
};

using Row = LoopbackDetectionRow;
static_assert(sizeof(Row) == 8 && me::ruleRowSize(kAttrs) == 8);
static_assert(offsetof(Row, entityId) == me::ruleOffset(kAttrs, 0));
static_assert(offsetof(Row, enable) == me::ruleOffset(kAttrs, 1));
static_assert(offsetof(Row, loopbackDetected) == me::ruleOffset(kAttrs, 2));

// All zero, so a new instance starts with Enable 0 and LoopbackDetected 0.
Row gDefaultRow{};

// Turns the device's loop detection on (1) or off (0).  The outcome is not
// examined: the OLT's request stands whatever the driver does.
void switchDetection(unsigned on) {
  // Room for the longest command: 34 fixed characters plus at most 10 digits of an unsigned and
  // the terminator make 45 bytes, under 64.
  char command[64];
  std::snprintf(command, sizeof command, "echo %u > /proc/vqnt_drv/vqnt_enable", on);
  const int status = std::system(command);
  (void)status;
}

}  // namespace

extern "C" {

GW_EXPORT MIB_TABLE_INDEX MIB_TABLE_LOOPBACKDETECTION_INDEX;
GW_EXPORT MibAttrInfo gMibLoopbackDetectionAttrInfo[kAttrCount];
GW_EXPORT MibTableInfo gMibLoopbackDetectionTableInfo;
GW_EXPORT MibTableOper gMibLoopbackDetectionTableOper;

GW_EXPORT int LoopbackDetection_alarm_handler(MIB_TABLE_INDEX tableIndex, MibAlarmEvent event,
                                              uint16_t *pInstanceId, uint32_t *pNotify) {
  return me_alarm_handler(tableIndex, event, pInstanceId, pNotify);
}

// Every operation, DEL and GET included, first needs pNewRow and an entity id that translates to a
// switch port; either failing refuses the operation before any case runs.
GW_EXPORT int LoopbackDetectionDrvCfg(void *pOldRow, void *pNewRow, MIB_OPERA_TYPE operation,
                                      MIB_ATTRS_SET attrSet) {
  me_trace("Start %s...", __func__);
  if (pNewRow == nullptr) return ME_FAIL;
  const uint16_t entityId = me::entityIdOf(MIB_TABLE_LOOPBACKDETECTION_INDEX, pNewRow);
  uint16_t switchPort = 0;
  if (pptp_eth_uni_me_id_to_switch_port(entityId, &switchPort) != 0) {
    me_error("Instance ID translate error: %s, 0x%x",
             MIB_GetTableName(MIB_TABLE_LOOPBACKDETECTION_INDEX), entityId);
    return ME_FAIL;
  }
  const auto *requested = static_cast<const Row *>(pNewRow);
  const auto *stored = static_cast<const Row *>(pOldRow);

  switch (operation) {
    case MIB_GET:
      me_trace("LoopbackDetection --> GET");
      return ME_OK;
    case MIB_SET:
      me_trace("LoopbackDetection --> SET");
      // The switch is written only when Enable is in the SET and differs from the stored row, or
      // when no stored row is given, so repeating the same value leaves the driver untouched.
      if (MIB_IsInAttrSet(&attrSet, 2) &&
          (stored == nullptr || requested->enable != stored->enable))
        switchDetection(requested->enable == 1 ? 1 : 0);
      return ME_OK;
    case MIB_DEL:
      me_trace("LoopbackDetection --> DEL");
      switchDetection(0);
      (void)mib_alarm_table_del(MIB_TABLE_LOOPBACKDETECTION_INDEX, pOldRow);
      return ME_OK;
    case MIB_ADD:
      me_trace("LoopbackDetection --> ADD");
      (void)mib_alarm_table_add(MIB_TABLE_LOOPBACKDETECTION_INDEX, pNewRow);
      return ME_OK;
    default:
      return ME_FAIL;
  }
}

GW_EXPORT int LoopbackDetectionDumpMib(void *pRow) {
  if (pRow == nullptr) return ME_ERR_PARAM;
  const auto *row = static_cast<const Row *>(pRow);
  // Prints a fixed name rather than the tableName of the registered info.
  printf("%s\n", "LoopbackDetection");
  printf("EntityID: 0x%02x\n", row->entityId);
  printf("Enable: %d\n", row->enable);
  printf("LoopbackDetected: %d\n", row->loopbackDetected);
  return ME_OK;
}

// Sets the table index that entityIdOf, MIB_GetTableName and the alarm table calls depend on, so
// it has to run before any driver callback.
GW_EXPORT int mibTable_init(MIB_TABLE_INDEX tableIndex) {
  MIB_TABLE_LOOPBACKDETECTION_INDEX = tableIndex;
  std::memcpy(gMibLoopbackDetectionAttrInfo, kAttrs, sizeof kAttrs);
  gMibLoopbackDetectionTableInfo = MibTableInfo{"LoopbackDetection",
                                                "LBD",
                                                "Loopback Detection",
                                                0xFFF3,
                                                ME_TABLE_OPTION_A,
                                                ME_TABLE_OPTION_B,
                                                ME_ACTIONS,
                                                kAttrCount,
                                                sizeof(Row),
                                                &gDefaultRow,
                                                gMibLoopbackDetectionAttrInfo};
  gMibLoopbackDetectionTableOper = MibTableOper{};
  gMibLoopbackDetectionTableOper.drvCfg = LoopbackDetectionDrvCfg;
  gMibLoopbackDetectionTableOper.dumpMib = LoopbackDetectionDumpMib;
  // Unlike the two PSE tables, this one sets an alarm handler, which passes straight through to
  // me_alarm_handler.
  gMibLoopbackDetectionTableOper.alarmHandler = LoopbackDetection_alarm_handler;
  // No table callback: registration ends here.
  (void)MIB_InfoRegister(tableIndex, &gMibLoopbackDetectionTableInfo,
                         &gMibLoopbackDetectionTableOper);
  return ME_OK;
}

}  // extern "C"
