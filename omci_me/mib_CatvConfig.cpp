// CATV configuration managed entity (class 0xFFF6): the analogue video
// output.  A SET publishes the OLT's output enable, transmit attenuation and
// AGC value to the CATV module driver through the zelto_video_ variables;
// the measurements are only stored.  Each instance has an alarm table.
//
// The module driver reads the variables on its own schedule: each setter
// writes the value, then raises the change flag with release ordering, so a
// driver that reads a raised flag with acquire ordering sees its value.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <limits>

#include "omci_me.h"

namespace {

struct CatvConfigRow {
  uint16_t entityId;
  uint8_t adminState;
  uint8_t gainControlType;
  int32_t agcUpValue;
  int32_t agcRange;
  uint32_t mgcTxAttenuation;
  int32_t rxPower;
  int32_t txVoltage;
  int32_t voltage;
  int32_t temperature;
};

constexpr uint32_t kAttrCount = 10;
constexpr uint32_t U8 = MIB_ATTR_TYPE_UINT8, U32 = MIB_ATTR_TYPE_UINT32;
constexpr uint32_t DEC = MIB_ATTR_DSP_DEC, R = MIB_ATTR_READ, RW = MIB_ATTR_READ_WRITE;
constexpr MibAttrInfo kAttrs[kAttrCount] = {
    me::entityIdAttr(),
    me::attr("AdminState", "Admin State", U8, DEC, RW),
    me::attr("GainControlType", "Gain Control Type", U8, DEC, RW),
    me::attr("AgcUpValue", "Agc Up Value", U32, DEC, RW),
    me::attr("AgcRange", "Agc Range", U32, DEC, RW),
    me::attr("MgcTxAttenuation", "Mgc Tx Attenuation", U32, DEC, RW),
    me::attr("RxPower", "Rx Power", U32, DEC, R),
    me::attr("TxVoltage", "Tx Voltage", U32, DEC, R),
    me::attr("Voltage", "Voltage", U32, DEC, R),
    me::attr("Temperature", "Temperature", U32, DEC, R),
};

static_assert(sizeof(CatvConfigRow) == 32 && me::ruleRowSize(kAttrs) == 32);
static_assert(offsetof(CatvConfigRow, entityId) == me::ruleOffset(kAttrs, 0));
static_assert(offsetof(CatvConfigRow, adminState) == me::ruleOffset(kAttrs, 1));
static_assert(offsetof(CatvConfigRow, gainControlType) == me::ruleOffset(kAttrs, 2));
static_assert(offsetof(CatvConfigRow, agcUpValue) == me::ruleOffset(kAttrs, 3));
static_assert(offsetof(CatvConfigRow, agcRange) == me::ruleOffset(kAttrs, 4));
static_assert(offsetof(CatvConfigRow, mgcTxAttenuation) == me::ruleOffset(kAttrs, 5));
static_assert(offsetof(CatvConfigRow, rxPower) == me::ruleOffset(kAttrs, 6));
static_assert(offsetof(CatvConfigRow, txVoltage) == me::ruleOffset(kAttrs, 7));
static_assert(offsetof(CatvConfigRow, voltage) == me::ruleOffset(kAttrs, 8));
static_assert(offsetof(CatvConfigRow, temperature) == me::ruleOffset(kAttrs, 9));

// The output is on by default, as the plug-in turns it on when it loads.
CatvConfigRow gDefaultRow{0, 1, 0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

extern "C" {

GW_EXPORT int32_t zelto_video_enable;
GW_EXPORT int32_t zelto_video_enable_change;
GW_EXPORT int32_t zelto_video_tx_attenuation_w;
GW_EXPORT int32_t zelto_video_tx_attenuation_change;
GW_EXPORT int32_t zelto_video_agc_down_value;
GW_EXPORT int32_t zelto_video_agc_down_value_change;
// Written by the CATV module driver; only read here.
GW_EXPORT int32_t zelto_video_agc_range;

}  // extern "C"

namespace {

void publish(int32_t &value, int32_t &changed, int32_t v) {
  std::atomic_ref<int32_t>(value).store(v, std::memory_order_relaxed);
  std::atomic_ref<int32_t>(changed).store(1, std::memory_order_release);
}

// The AGC down value: the OLT's AGC value in tenths, truncated toward zero,
// less the module's AGC range; kept within 32 bits rather than wrapping.
int32_t agcDownValue(int32_t agcUpValue, int32_t agcRange) {
  const int64_t v = static_cast<int64_t>(agcUpValue / 10) - agcRange;
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace

extern "C" {

GW_EXPORT MIB_TABLE_INDEX MIB_TABLE_CATVCONFIG_INDEX;
GW_EXPORT MibAttrInfo gMibCatvConfigAttrInfo[kAttrCount];
GW_EXPORT MibTableInfo gMibCatvConfigTableInfo;
GW_EXPORT MibTableOper gMibCatvConfigTableOper;

GW_EXPORT void uart_catv_enable(int32_t value) {
  publish(zelto_video_enable, zelto_video_enable_change, value);
}

GW_EXPORT void uart_catv_tx_attenuation(int32_t value) {
  publish(zelto_video_tx_attenuation_w, zelto_video_tx_attenuation_change, value);
}

GW_EXPORT void uart_catv_agc_down_value(int32_t value) {
  publish(zelto_video_agc_down_value, zelto_video_agc_down_value_change, value);
}

GW_EXPORT int CatvConfig_alarm_handler(MIB_TABLE_INDEX tableIndex, MibAlarmEvent event,
                                       uint16_t *pInstanceId, uint32_t *pNotify) {
  return me_alarm_handler(tableIndex, event, pInstanceId, pNotify);
}

GW_EXPORT int CatvConfigDrvCfg(void *pOldRow, void *pNewRow, MIB_OPERA_TYPE operation,
                               MIB_ATTRS_SET attrSet) {
  me_trace("Start %s...", __func__);
  const auto *requested = static_cast<const CatvConfigRow *>(pNewRow);
  switch (operation) {
    case MIB_GET:
      me_trace("CatvConfig --> GET");  // the measurements are reported as stored
      return ME_OK;
    case MIB_SET:
      me_trace("CatvConfig --> SET");
      if (requested == nullptr) return ME_FAIL;
      if (MIB_IsInAttrSet(&attrSet, 2)) uart_catv_enable(requested->adminState == 1 ? 1 : 0);
      if (MIB_IsInAttrSet(&attrSet, 6))
        uart_catv_tx_attenuation(static_cast<int32_t>(requested->mgcTxAttenuation / 10));
      if (MIB_IsInAttrSet(&attrSet, 4)) {
        const int32_t range =
            std::atomic_ref<int32_t>(zelto_video_agc_range).load(std::memory_order_acquire);
        uart_catv_agc_down_value(agcDownValue(requested->agcUpValue, range));
      }
      return ME_OK;
    case MIB_DEL:
      me_trace("CatvConfig --> DEL");
      (void)mib_alarm_table_del(MIB_TABLE_CATVCONFIG_INDEX, pOldRow);
      return ME_OK;
    case MIB_ADD:
      me_trace("CatvConfig --> ADD");
      (void)mib_alarm_table_add(MIB_TABLE_CATVCONFIG_INDEX, pNewRow);
      return ME_OK;
    default:
      return ME_FAIL;
  }
}

GW_EXPORT int CatvConfigDumpMib(void *pRow) {
  if (pRow == nullptr) return ME_ERR_PARAM;
  const auto *row = static_cast<const CatvConfigRow *>(pRow);
  printf("%s\n", gMibCatvConfigTableInfo.tableName);
  printf("EntityID: 0x%02x\n", row->entityId);
  printf("AdminState: %d\n", row->adminState);
  printf("GainControlType: %d\n", row->gainControlType);
  printf("AgcUpValue: %d\n", row->agcUpValue);
  printf("AgcRange: %d\n", row->agcRange);
  printf("MgcTxAttenuation: %d\n", static_cast<int>(row->mgcTxAttenuation));
  printf("RxPower: %d\n", row->rxPower);
  printf("TxVoltage: %d\n", row->txVoltage);
  printf("Voltage: %d\n", row->voltage);
  printf("Temperature: %d\n", row->temperature);
  return ME_OK;
}

GW_EXPORT int mibTable_init(MIB_TABLE_INDEX tableIndex) {
  MIB_TABLE_CATVCONFIG_INDEX = tableIndex;
  std::memcpy(gMibCatvConfigAttrInfo, kAttrs, sizeof kAttrs);
  gMibCatvConfigTableInfo = MibTableInfo{"CatvConfig",
                                         "CC",
                                         "Catv Config",
                                         0xFFF6,
                                         ME_TABLE_OPTION_A,
                                         ME_TABLE_OPTION_B,
                                         ME_ACTIONS,
                                         kAttrCount,
                                         sizeof(CatvConfigRow),
                                         &gDefaultRow,
                                         gMibCatvConfigAttrInfo};
  gMibCatvConfigTableOper = MibTableOper{};
  gMibCatvConfigTableOper.drvCfg = CatvConfigDrvCfg;
  gMibCatvConfigTableOper.dumpMib = CatvConfigDumpMib;
  gMibCatvConfigTableOper.alarmHandler = CatvConfig_alarm_handler;
  (void)MIB_InfoRegister(tableIndex, &gMibCatvConfigTableInfo, &gMibCatvConfigTableOper);
  (void)MIB_RegisterCallback(tableIndex, MIB_CALLBACK_AFTER_DRIVER, nullptr);
  uart_catv_enable(1);  // the video output comes on whenever the plug-in loads
  return ME_OK;
}

}  // extern "C"
