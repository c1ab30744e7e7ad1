// PSE managed entity (class 0xFFF1): the PoE power sourcing equipment as a
// whole.  GET reads the power budget, supply voltage and temperature limit
// from the PoE controller; SET of "PowerLimit" sets the budget.
#include <cstddef>
#include <cstring>

#include "omci_me.h"
#include "poe.h"

namespace {

// Four 16-bit attributes in declaration order give the 8 bytes, with no padding, that the
// static_asserts check against the descriptor.
struct PSERow {
  uint16_t entityId;
  uint16_t powerLimit;
  uint16_t supplyVoltage;
  uint16_t temperLimit;
};

constexpr uint32_t kAttrCount = 4;
constexpr MibAttrInfo kAttrs[kAttrCount] = {
    me::entityIdAttr(),
    me::attr("PowerLimit", "Power Limit", MIB_ATTR_TYPE_UINT16, MIB_ATTR_DSP_DEC,
             MIB_ATTR_READ_WRITE),
    me::attr("SupplyVoltage", "Supply Voltage", MIB_ATTR_TYPE_UINT16, MIB_ATTR_DSP_DEC,
             MIB_ATTR_READ),
    me::attr("TemperLimit", "Temper Limit", MIB_ATTR_TYPE_UINT16, MIB_ATTR_DSP_DEC, MIB_ATTR_READ),
};

static_assert(sizeof(PSERow) == 8 && me::ruleRowSize(kAttrs) == 8);
static_assert(offsetof(PSERow, entityId) == me::ruleOffset(kAttrs, 0));
static_assert(offsetof(PSERow, powerLimit) == me::ruleOffset(kAttrs, 1));
static_assert(offsetof(PSERow, supplyVoltage) == me::ruleOffset(kAttrs, 2));
static_assert(offsetof(PSERow, temperLimit) == me::ruleOffset(kAttrs, 3));

// All zero; the read-only values only reflect the controller once a GET has read them.
PSERow gDefaultRow{};

}  // namespace

extern "C" {

GW_EXPORT MIB_TABLE_INDEX MIB_TABLE_PSE_INDEX;
GW_EXPORT MibAttrInfo gMibPSEAttrInfo[kAttrCount];
GW_EXPORT MibTableInfo gMibPSETableInfo;
GW_EXPORT MibTableOper gMibPSETableOper;

GW_EXPORT int PSEDrvCfg(void *pOldRow, void *pNewRow, MIB_OPERA_TYPE operation,
                        MIB_ATTRS_SET attrSet) {
  // A null row is refused before entityIdOf reads from it, for every operation.
  if (pNewRow == nullptr) return ME_FAIL;
  const uint16_t entityId = me::entityIdOf(MIB_TABLE_PSE_INDEX, pNewRow);
  me_trace("Start %s...", __func__);
  const auto *requested = static_cast<const PSERow *>(pNewRow);

  switch (operation) {
    case MIB_GET: {
      me_trace("PSE --> GET");
      // GET refreshes the stored row: it loads the instance by entity id, overwrites only the
      // requested fields from the controller, then stores the row back, so unrequested fields keep
      // their stored values; the load, read and store results are not checked.
      PSERow row{};
      row.entityId = entityId;
      (void)MIB_Get(MIB_TABLE_PSE_INDEX, &row, sizeof row);
      // Attribute numbers count the entity id as 1, so 2 is PowerLimit, 3 SupplyVoltage and 4
      // TemperLimit.
      if (MIB_IsInAttrSet(&attrSet, 2)) (void)poe_get_power_limit(&row.powerLimit);
      if (MIB_IsInAttrSet(&attrSet, 3)) (void)poe_get_supply_voltage(&row.supplyVoltage);
      if (MIB_IsInAttrSet(&attrSet, 4)) (void)poe_get_temper_limit(&row.temperLimit);
      (void)MIB_Set(MIB_TABLE_PSE_INDEX, &row, sizeof row);
      return ME_OK;
    }
    case MIB_SET:
      me_trace("PSE --> SET");
      // Only PowerLimit reaches the controller; the other two attributes are read-only, and a SET
      // naming them changes nothing here.
      if (MIB_IsInAttrSet(&attrSet, 2)) (void)poe_set_power_limit(requested->powerLimit);
      return ME_OK;
    // ADD and DEL leave the controller as it is.
    case MIB_DEL:
      me_trace("PSE --> DEL");
      return ME_OK;
    case MIB_ADD:
      me_trace("PSE --> ADD");
      return ME_OK;
    default:
      return ME_FAIL;
  }
}

GW_EXPORT int PSEDumpMib(void *pRow) {
  if (pRow == nullptr) return ME_ERR_PARAM;
  const auto *row = static_cast<const PSERow *>(pRow);
  printf("%s\n", gMibPSETableInfo.tableName);
  printf("EntityID: 0x%02x\n", row->entityId);
  printf("PowerLimit: %d\n", row->powerLimit);
  printf("SupplyVoltage: %d\n", row->supplyVoltage);
  printf("TemperLimit: %d\n", row->temperLimit);
  return ME_OK;
}

GW_EXPORT int mibTable_init(MIB_TABLE_INDEX tableIndex) {
  MIB_TABLE_PSE_INDEX = tableIndex;
  std::memcpy(gMibPSEAttrInfo, kAttrs, sizeof kAttrs);
  gMibPSETableInfo = MibTableInfo{
      "PSE",      "PSE",      "PSE",          0xFFF1,       ME_TABLE_OPTION_A, ME_TABLE_OPTION_B,
      ME_ACTIONS, kAttrCount, sizeof(PSERow), &gDefaultRow, gMibPSEAttrInfo};
  // Starting from a zero MibTableOper leaves alarmHandler unset, so this table registers no alarm
  // handler.
  gMibPSETableOper = MibTableOper{};
  gMibPSETableOper.drvCfg = PSEDrvCfg;
  gMibPSETableOper.dumpMib = PSEDumpMib;
  (void)MIB_InfoRegister(tableIndex, &gMibPSETableInfo, &gMibPSETableOper);
  (void)MIB_RegisterCallback(tableIndex, MIB_CALLBACK_AFTER_DRIVER, nullptr);
  return ME_OK;
}

}  // extern "C"
