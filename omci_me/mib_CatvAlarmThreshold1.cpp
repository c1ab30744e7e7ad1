// CATV alarm threshold managed entity (class 0xFFF5): eight signed
// thresholds that the daemon stores for the OLT; the plug-in acts on none.
#include <cstddef>
#include <cstring>

#include "omci_me.h"

namespace {

// Row layout must match the attribute rules, which the static_asserts below check. entityId sits
// at 0 and, after two bytes of alignment padding, the eight 32-bit thresholds fill offsets 4 to
// 35.
struct CatvAlarmThreshold1Row {
  uint16_t entityId;
  int32_t inputLoAlarmThreshold;
  int32_t inputLoAlarmClearThreshold;
  int32_t inputHiAlarmThreshold;
  int32_t inputHiAlarmClearThreshold;
  int32_t outputLoAlarmThreshold;
  int32_t outputLoAlarmClearThreshold;
  int32_t outputHiAlarmThreshold;
  int32_t outputHiAlarmClearThreshold;
  // Brings the row from 36 to 40 bytes, the size that me::ruleRowSize(kAttrs) is asserted to give.
  uint8_t pad[4];
};

// The entity id plus eight thresholds. This sizes the exported attribute array and is also the
// attribute count in the table info.
constexpr uint32_t kAttrCount = 9;
constexpr uint32_t U32 = MIB_ATTR_TYPE_UINT32, DEC = MIB_ATTR_DSP_DEC, RW = MIB_ATTR_READ_WRITE;
// Position in this array is the attribute index used by me::ruleOffset(kAttrs, i) below, so
// reordering entries means reordering the Row fields and their asserts together.
constexpr MibAttrInfo kAttrs[kAttrCount] = {
    me::entityIdAttr(),
    me::attr("InputLoAlarmThreshold", "Input Lo Alarm Threshold", U32, DEC, RW),
    me::attr("InputLoAlarmClearThreshold", "Input Lo Alarm Clear Threshold", U32, DEC, RW),
    me::attr("InputHiAlarmThreshold", "Input Hi Alarm Threshold", U32, DEC, RW),
    me::attr("InputHiAlarmClearThreshold", "Input Hi Alarm Clear Threshold", U32, DEC, RW),
    me::attr("OutputLoAlarmThreshold", "Output Lo Alarm Threshold", U32, DEC, RW),
    me::attr("OutputLoAlarmClearThreshold", "Output Lo Alarm Clear Threshold", U32, DEC, RW),
    me::attr("OutputHiAlarmThreshold", "Output Hi Alarm Threshold", U32, DEC, RW),
    me::attr("OutputHiAlarmClearThreshold", "Output Hi Alarm Clear Threshold", U32, DEC, RW),
};

using Row = CatvAlarmThreshold1Row;
// Any drift between the struct and the attribute table fails the build here rather than misplacing
// values at run time.
static_assert(sizeof(Row) == 40 && me::ruleRowSize(kAttrs) == 40);
static_assert(offsetof(Row, entityId) == me::ruleOffset(kAttrs, 0));
static_assert(offsetof(Row, inputLoAlarmThreshold) == me::ruleOffset(kAttrs, 1));
static_assert(offsetof(Row, inputLoAlarmClearThreshold) == me::ruleOffset(kAttrs, 2));
static_assert(offsetof(Row, inputHiAlarmThreshold) == me::ruleOffset(kAttrs, 3));
static_assert(offsetof(Row, inputHiAlarmClearThreshold) == me::ruleOffset(kAttrs, 4));
static_assert(offsetof(Row, outputLoAlarmThreshold) == me::ruleOffset(kAttrs, 5));
static_assert(offsetof(Row, outputLoAlarmClearThreshold) == me::ruleOffset(kAttrs, 6));
static_assert(offsetof(Row, outputHiAlarmThreshold) == me::ruleOffset(kAttrs, 7));
static_assert(offsetof(Row, outputHiAlarmClearThreshold) == me::ruleOffset(kAttrs, 8));
static_assert(offsetof(Row, outputHiAlarmClearThreshold) == 32);

// Entity id 0, input low threshold and its clear value -150, input high and its clear value -50,
// all output thresholds 0. Its address is handed to the table info as the table's default row.
Row gDefaultRow{0, -150, -150, -50, -50, 0, 0, 0, 0, {}};

}  // namespace

extern "C" {

// Empty until mibTable_init runs; the index is whatever the caller passes there.
GW_EXPORT MIB_TABLE_INDEX MIB_TABLE_CATVALARMTHRESHOLD1_INDEX;
GW_EXPORT MibAttrInfo gMibCatvAlarmThreshold1AttrInfo[kAttrCount];
GW_EXPORT MibTableInfo gMibCatvAlarmThreshold1TableInfo;
GW_EXPORT MibTableOper gMibCatvAlarmThreshold1TableOper;

// Every known operation only traces and succeeds: neither row pointer nor attrSet is read. Any
// other operation value returns ME_FAIL.
GW_EXPORT int CatvAlarmThreshold1DrvCfg(void *pOldRow, void *pNewRow, MIB_OPERA_TYPE operation,
                                        MIB_ATTRS_SET attrSet) {
  me_trace("Start %s...", __func__);
  switch (operation) {
    case MIB_GET:
      me_trace("CatvAlarmThreshold1 --> GET");
      return ME_OK;
    case MIB_SET:
      me_trace("CatvAlarmThreshold1 --> SET");
      return ME_OK;
    case MIB_DEL:
      me_trace("CatvAlarmThreshold1 --> DEL");
      return ME_OK;
    case MIB_ADD:
      me_trace("CatvAlarmThreshold1 --> ADD");
      return ME_OK;
    default:
      return ME_FAIL;
  }
}

// A null row returns ME_ERR_PARAM before anything is printed. The entity id prints as hex padded
// to two digits, and the thresholds print as signed decimals.
GW_EXPORT int CatvAlarmThreshold1DumpMib(void *pRow) {
  if (pRow == nullptr) return ME_ERR_PARAM;
  const auto *row = static_cast<const Row *>(pRow);
  printf("%s\n", gMibCatvAlarmThreshold1TableInfo.tableName);
  printf("EntityID: 0x%02x\n", row->entityId);
  printf("InputLoAlarmThreshold: %d\n", row->inputLoAlarmThreshold);
  printf("InputLoAlarmClearThreshold: %d\n", row->inputLoAlarmClearThreshold);
  printf("InputHiAlarmThreshold: %d\n", row->inputHiAlarmThreshold);
  printf("InputHiAlarmClearThreshold: %d\n", row->inputHiAlarmClearThreshold);
  printf("OutputLoAlarmThreshold: %d\n", row->outputLoAlarmThreshold);
  printf("OutputLoAlarmClearThreshold: %d\n", row->outputLoAlarmClearThreshold);
  printf("OutputHiAlarmThreshold: %d\n", row->outputHiAlarmThreshold);
  printf("OutputHiAlarmClearThreshold: %d\n", row->outputHiAlarmClearThreshold);
  return ME_OK;
}

// The attribute array and table info are filled before their addresses go to MIB_InfoRegister.
// Because they are globals, those addresses stay valid after return. Both registration results are
// discarded, so this always returns ME_OK.
GW_EXPORT int mibTable_init(MIB_TABLE_INDEX tableIndex) {
  MIB_TABLE_CATVALARMTHRESHOLD1_INDEX = tableIndex;
  std::memcpy(gMibCatvAlarmThreshold1AttrInfo, kAttrs, sizeof kAttrs);
  gMibCatvAlarmThreshold1TableInfo = MibTableInfo{"CatvAlarmThreshold1",
                                                  "CAT1",
                                                  "Catv Alarm Threshold 1",
                                                  0xFFF5,
                                                  ME_TABLE_OPTION_A,
                                                  ME_TABLE_OPTION_B,
                                                  ME_ACTIONS,
                                                  kAttrCount,
                                                  sizeof(Row),
                                                  &gDefaultRow,
                                                  gMibCatvAlarmThreshold1AttrInfo};
  // Value-initialising first leaves every hook other than the two set below null.
  gMibCatvAlarmThreshold1TableOper = MibTableOper{};
  gMibCatvAlarmThreshold1TableOper.drvCfg = CatvAlarmThreshold1DrvCfg;
  gMibCatvAlarmThreshold1TableOper.dumpMib = CatvAlarmThreshold1DumpMib;
  (void)MIB_InfoRegister(tableIndex, &gMibCatvAlarmThreshold1TableInfo,
                         &gMibCatvAlarmThreshold1TableOper);
  (void)MIB_RegisterCallback(tableIndex, MIB_CALLBACK_AFTER_DRIVER, nullptr);
  return ME_OK;
}

}  // extern "C"
