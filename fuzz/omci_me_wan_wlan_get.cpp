// The WAN configuration data 2 and Wi-Fi SSID configuration plug-ins reading
// any store record: the store's WAN row, WLAN record and guard interval come
// from the input (this program's mib_chain_* and wlan_getEntry are found
// before the store's), and every attribute is read and the rows dumped.
// Nothing may read or write past a record, a row or a field.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mib.h"
#include "omci_mib.h"

namespace {

const uint8_t *gData = nullptr;
size_t gSize = 0;

void fill(void *out, size_t n, size_t skip) {
  auto *p = static_cast<uint8_t *>(out);
  for (size_t i = 0; i < n; ++i) p[i] = gSize == 0 ? 0 : gData[(i + skip) % gSize];
}

struct Plugin {
  MIB_DRV_CFG_FUNC drvCfg = nullptr;
  MIB_DUMP_FUNC dump = nullptr;
};

Plugin load(const char *path, MIB_TABLE_INDEX index, const char *drvCfg, const char *dump) {
  Plugin p;
  void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    std::abort();
  }
  auto init = reinterpret_cast<int (*)(MIB_TABLE_INDEX)>(dlsym(handle, "mibTable_init"));
  (void)init(index);
  p.drvCfg = reinterpret_cast<MIB_DRV_CFG_FUNC>(dlsym(handle, drvCfg));
  p.dump = reinterpret_cast<MIB_DUMP_FUNC>(dlsym(handle, dump));
  return p;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) unsigned int mib_chain_total(int) { return 300; }

__attribute__((visibility("default"))) int mib_chain_get(int, unsigned int, void *row) {
  fill(row, MIB_WAN_ROW_SIZE, 0);
  return 1;
}

__attribute__((visibility("default"))) int wlan_getEntry(void *entry, int) {
  fill(entry, MIB_WLAN_ROW_SIZE, 7);
  return 1;
}

__attribute__((visibility("default"))) int mib_get(int, void *value) {
  fill(value, 1, 3);
  return 1;
}

__attribute__((visibility("default"))) int LLVMFuzzerTestOneInput(const uint8_t *data,
                                                                  size_t size) {
  static const Plugin wan =
      load(OMCI_ME_WAN_PLUGIN, 1, "WANConfigData2DrvCfg", "WANConfigData2DumpMib");
  static const Plugin wifi =
      load(OMCI_ME_WIFI_PLUGIN, 2, "WIFIssidconfdataDrvCfg", "WIFIssidconfdataDumpMib");
  static FILE *quiet = std::freopen("/dev/null", "w", stdout);
  (void)quiet;
  gData = data;
  gSize = size;
  const uint16_t id = size > 0 ? static_cast<uint16_t>(1 + data[0] % 12) : 1;
  alignas(8) uint8_t wanRow[192] = {}, wifiRow[112] = {};
  std::memcpy(wanRow, &id, 2);
  std::memcpy(wifiRow, &id, 2);
  (void)wan.drvCfg(wanRow, wanRow, MIB_GET, 0xFFFFFFFFu);
  (void)wan.dump(wanRow);
  (void)wifi.drvCfg(wifiRow, wifiRow, MIB_GET, 0xFFFFFFFFu);
  (void)wifi.dump(wifiRow);
  return 0;
}

}  // extern "C"
