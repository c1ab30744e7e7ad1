// omci_host's command lines: the tokenizer, the value parsers and every
// command, run against a table with one attribute of each kind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "omci_host.h"
#include "omci_mib.h"

namespace {

constexpr MIB_TABLE_INDEX kIndex = 1;
constexpr uint32_t kRowSize = 32;

MibAttrInfo gAttrs[] = {
    {"EntityID", "Entity ID", MIB_ATTR_TYPE_UINT16, 2, 1, 1, MIB_ATTR_DSP_HEX, MIB_ATTR_READ, 0, 1},
    {"B", "B", MIB_ATTR_TYPE_UINT8, 1, 0, 1, MIB_ATTR_DSP_DEC, MIB_ATTR_READ_WRITE, 1, 1},
    {"W", "W", MIB_ATTR_TYPE_UINT16, 2, 0, 1, MIB_ATTR_DSP_HEX, MIB_ATTR_READ_WRITE, 0, 1},
    {"L", "L", MIB_ATTR_TYPE_UINT32, 4, 0, 1, MIB_ATTR_DSP_DEC, MIB_ATTR_READ_WRITE, 1, 1},
    {"T", "T", MIB_ATTR_TYPE_STR, 5, 0, 1, MIB_ATTR_DSP_STR, MIB_ATTR_READ_WRITE, 1, 1},
    {"H", "H", MIB_ATTR_TYPE_STR, 4, 0, 1, MIB_ATTR_DSP_HEX, MIB_ATTR_READ_WRITE, 0, 1},
    {"R", "R", MIB_ATTR_TYPE_UINT16, 2, 0, 1, MIB_ATTR_DSP_DEC, MIB_ATTR_READ, 0, 1},
};
uint8_t gDefault[kRowSize] = {};

int drvCfg(void *, void *newRow, MIB_OPERA_TYPE op, MIB_ATTRS_SET set) {
  if (op == MIB_GET && (set & 0x40)) static_cast<uint8_t *>(newRow)[24] ^= 1;
  return op == 2 ? 1 : 0;
}
int dump(void *) { return 0; }
int alarm(MIB_TABLE_INDEX index, MibAlarmEvent event, uint16_t *instance, uint32_t *notify) {
  *instance = event.instanceId;
  MibAlarmTable table{};
  if (mib_alarm_table_get(index, *instance, &table) != 0) return 1;
  (void)mib_alarm_table_update(&table, event, notify);
  return mib_alarm_table_set(index, *instance, &table) == 0 ? 0 : 1;
}
int callback(MIB_TABLE_INDEX, void *, void *, MIB_ATTRS_SET *set, MIB_OPERA_TYPE) {
  uint32_t suppressed = 0;
  (void)omci_is_notify_suppressed_by_circuitpack(OMCI_SLOT_ANY, &suppressed);
  if (suppressed) (void)MIB_ClearAttrSet(set);
  return 0;
}

MibTableInfo gInfo = {"Fz", "FZ", "Fuzz", 0xFF00, 0, 4, 0x300, 7, kRowSize, gDefault, gAttrs};
MibTableOper gOper = {drvCfg, nullptr, nullptr, dump, nullptr, nullptr, nullptr, alarm, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = std::fopen("/dev/null", "we");
  omci_host_reset();
  if (MIB_InfoRegister(kIndex, &gInfo, &gOper) != MIB_OK) return 0;
  (void)MIB_RegisterCallback(kIndex, MIB_CALLBACK_AFTER_DRIVER, callback);
  const std::string text(reinterpret_cast<const char *>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    std::free(omci_host_shown_line(line.c_str()));
    if (omci_host_exec(sink, line.c_str()) == 2) break;
    start = end + 1;
  }
  return 0;
}
