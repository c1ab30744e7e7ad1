// PSE port managed entity (class 0xFFF0): one instance per PoE port, named
// by the ME id of the port's Ethernet UNI.  GET reads the port's standard,
// work mode and live measurements from the PoE controller; SET of
// "AFATmode" and "WorkMode" sets them.  An ME id that names no PoE port is
// refused with 1, as the loopback detection table refuses it.
#include <cstddef>
#include <cstring>

#include "omci_me.h"
#include "poe.h"

namespace {

// Offsets follow natural alignment: classCurrent lands at 6, classResult at 8 is followed by one
// implicit padding byte, pdRequestPower sits at 10 and pollTemperature ends at 18, so pad brings
// the size to the 24 bytes the static_asserts require.
struct PSEportRow {
  uint16_t entityId;
  uint8_t afAtMode;
  uint8_t workMode;
  uint8_t powerStatus;
  uint8_t detectResult;
  uint16_t classCurrent;
  uint8_t classResult;
  uint16_t pdRequestPower;
  uint16_t pollPortCurrent;
  uint16_t pollPortVoltage;
  uint16_t pollTemperature;
  uint8_t pad[6];
};

constexpr uint32_t kAttrCount = 11;
constexpr uint32_t U8 = MIB_ATTR_TYPE_UINT8, U16 = MIB_ATTR_TYPE_UINT16;
constexpr uint32_t DEC = MIB_ATTR_DSP_DEC, R = MIB_ATTR_READ, RW = MIB_ATTR_READ_WRITE;
constexpr MibAttrInfo kAttrs[kAttrCount] = {
    me::entityIdAttr(),
    me::attr("AFATmode", "AF AT mode", U8, DEC, RW),
    me::attr("WorkMode", "Work Mode", U8, DEC, RW),
    me::attr("PowerStatus", "Power Status", U8, DEC, R),
    me::attr("DetectResult", "Detect Result", U8, DEC, R),
    me::attr("ClassCurrent", "Class Current", U16, DEC, R),
    me::attr("ClassResult", "Class Result", U8, DEC, R),
    me::attr("PDRequestPower", "PD Request Power", U16, DEC, R),
    me::attr("PollPortCurrent", "Poll Port Current", U16, DEC, R),
    me::attr("PollPortVoltage", "Poll Port Voltage", U16, DEC, R),
    me::attr("PollTemperature", "Poll Temperature", U16, DEC, R),
};

static_assert(sizeof(PSEportRow) == 24 && me::ruleRowSize(kAttrs) == 24);
static_assert(offsetof(PSEportRow, entityId) == me::ruleOffset(kAttrs, 0));
static_assert(offsetof(PSEportRow, afAtMode) == me::ruleOffset(kAttrs, 1));
static_assert(offsetof(PSEportRow, workMode) == me::ruleOffset(kAttrs, 2));
static_assert(offsetof(PSEportRow, powerStatus) == me::ruleOffset(kAttrs, 3));
static_assert(offsetof(PSEportRow, detectResult) == me::ruleOffset(kAttrs, 4));
static_assert(offsetof(PSEportRow, classCurrent) == me::ruleOffset(kAttrs, 5));
static_assert(offsetof(PSEportRow, classResult) == me::ruleOffset(kAttrs, 6));
static_assert(offsetof(PSEportRow, pdRequestPower) == me::ruleOffset(kAttrs, 7));
static_assert(offsetof(PSEportRow, pollPortCurrent) == me::ruleOffset(kAttrs, 8));
static_assert(offsetof(PSEportRow, pollPortVoltage) == me::ruleOffset(kAttrs, 9));
static_assert(offsetof(PSEportRow, pollTemperature) == me::ruleOffset(kAttrs, 10));
// Pins this absolute offset as well, so a change in the implicit padding after classResult is
// caught even if ruleOffset moved along with it.
static_assert(offsetof(PSEportRow, pollTemperature) == 16);

// All zero; the measurement fields only reflect the controller once a GET has read them.
PSEportRow gDefaultRow{};

}  // namespace

extern "C" {

GW_EXPORT MIB_TABLE_INDEX MIB_TABLE_PSEPORT_INDEX;
GW_EXPORT MibAttrInfo gMibPSEportAttrInfo[kAttrCount];
GW_EXPORT MibTableInfo gMibPSEportTableInfo;
GW_EXPORT MibTableOper gMibPSEportTableOper;

GW_EXPORT int PSEportDrvCfg(void *pOldRow, void *pNewRow, MIB_OPERA_TYPE operation,
                            MIB_ATTRS_SET attrSet) {
  // Every operation needs a row and an entity id that the PoE layer maps to a port; an id naming
  // no PoE port refuses the operation, ADD and DEL included.
  if (pNewRow == nullptr) return ME_FAIL;
  const uint16_t entityId = me::entityIdOf(MIB_TABLE_PSEPORT_INDEX, pNewRow);
  // The translated port, not the entity id, is what every poe_ call below takes.
  uint32_t port = 0;
  if (poe_me_id_to_port_id(entityId, &port) != 0) {
    me_error("Instance ID translate error: %s, 0x%x", MIB_GetTableName(MIB_TABLE_PSEPORT_INDEX),
             entityId);
    return ME_FAIL;
  }
  me_trace("Start %s...", __func__);
  const auto *requested = static_cast<const PSEportRow *>(pNewRow);

  switch (operation) {
    case MIB_GET: {
      me_trace("PSEport --> GET");
      // Same refresh as the PSE table: load the stored instance, overwrite only the requested
      // fields from the controller, store the row back; the return codes are not checked.
      PSEportRow row{};
      row.entityId = entityId;
      (void)MIB_Get(MIB_TABLE_PSEPORT_INDEX, &row, sizeof row);
      // Attribute n in the set is kAttrs[n - 1]: 2 is AFATmode, 3 WorkMode and so on to 11,
      // PollTemperature, each read into its own field of the local row.
      if (MIB_IsInAttrSet(&attrSet, 2)) (void)poe_get_port_std(port, &row.afAtMode);
      if (MIB_IsInAttrSet(&attrSet, 3)) (void)poe_get_port_mode(port, &row.workMode);
      if (MIB_IsInAttrSet(&attrSet, 4)) (void)poe_get_port_power_status(port, &row.powerStatus);
      if (MIB_IsInAttrSet(&attrSet, 5)) (void)poe_get_port_detect_result(port, &row.detectResult);
      if (MIB_IsInAttrSet(&attrSet, 6)) (void)poe_get_port_class_current(port, &row.classCurrent);
      if (MIB_IsInAttrSet(&attrSet, 7)) (void)poe_get_port_class_result(port, &row.classResult);
      if (MIB_IsInAttrSet(&attrSet, 8)) (void)poe_get_port_pd_req_power(port, &row.pdRequestPower);
      if (MIB_IsInAttrSet(&attrSet, 9)) (void)poe_get_port_poll_current(port, &row.pollPortCurrent);
      if (MIB_IsInAttrSet(&attrSet, 10))
        (void)poe_get_port_poll_voltage(port, &row.pollPortVoltage);
      if (MIB_IsInAttrSet(&attrSet, 11)) (void)poe_get_port_poll_temper(port, &row.pollTemperature);
      (void)MIB_Set(MIB_TABLE_PSEPORT_INDEX, &row, sizeof row);
      return ME_OK;
    }
    case MIB_SET:
      me_trace("PSEport --> SET");
      // Only the two read-write attributes reach the controller, with the values passed as the OLT
      // sent them; the return codes are not checked.
      if (MIB_IsInAttrSet(&attrSet, 2)) (void)poe_set_af_at_mode(port, requested->afAtMode);
      if (MIB_IsInAttrSet(&attrSet, 3)) (void)poe_set_port_work_mode(port, requested->workMode);
      return ME_OK;
    // ADD and DEL leave the controller as it is; there is no alarm table for this entity.
    case MIB_DEL:
      me_trace("PSEport --> DEL");
      return ME_OK;
    case MIB_ADD:
      me_trace("PSEport --> ADD");
      return ME_OK;
    default:
      return ME_FAIL;
  }
}

GW_EXPORT int PSEportDumpMib(void *pRow) {
  if (pRow == nullptr) return ME_ERR_PARAM;
  const auto *row = static_cast<const PSEportRow *>(pRow);
  // The heading comes from the registered table info, so this assumes mibTable_init has already
  // run.
  printf("%s\n", gMibPSEportTableInfo.tableName);
  printf("EntityID: 0x%02x\n", row->entityId);
  printf("AFATmode: %d\n", row->afAtMode);
  printf("WorkMode: %d\n", row->workMode);
  printf("PowerStatus: %d\n", row->powerStatus);
  printf("DetectResult: %d\n", row->detectResult);
  printf("ClassCurrent: %d\n", row->classCurrent);
  printf("ClassResult: %d\n", row->classResult);
  printf("PDRequestPower: %d\n", row->pdRequestPower);
  printf("PollPortCurrent: %d\n", row->pollPortCurrent);
  printf("PollPortVoltage: %d\n", row->pollPortVoltage);
  printf("PollTemperature: %d\n", row->pollTemperature);
  return ME_OK;
}

// Sets the table index that entityIdOf and MIB_Get/MIB_Set in the driver callback depend on, so it
// has to run before the table is used.
GW_EXPORT int mibTable_init(MIB_TABLE_INDEX tableIndex) {
  MIB_TABLE_PSEPORT_INDEX = tableIndex;
  std::memcpy(gMibPSEportAttrInfo, kAttrs, sizeof kAttrs);
  gMibPSEportTableInfo = MibTableInfo{"PSEport",          "PSEp",
                                      "PSE port",         0xFFF0,
                                      ME_TABLE_OPTION_A,  ME_TABLE_OPTION_B,
                                      ME_ACTIONS,         kAttrCount,
                                      sizeof(PSEportRow), &gDefaultRow,
                                      gMibPSEportAttrInfo};
  // Starting from a zero MibTableOper leaves alarmHandler unset, so only drvCfg and dumpMib are
  // registered.
  gMibPSEportTableOper = MibTableOper{};
  gMibPSEportTableOper.drvCfg = PSEportDrvCfg;
  gMibPSEportTableOper.dumpMib = PSEportDumpMib;
  (void)MIB_InfoRegister(tableIndex, &gMibPSEportTableInfo, &gMibPSEportTableOper);
  (void)MIB_RegisterCallback(tableIndex, MIB_CALLBACK_AFTER_DRIVER, nullptr);
  return ME_OK;
}

}  // extern "C"
