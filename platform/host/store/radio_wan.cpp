// The WAN and radio calls of the platform library, over the store's records:
// WAN connection rows (chain 354) and WLAN records (the host's chain 2000).
// A setter reads its record, changes the fields the request names and writes
// it back, so a later read -- by any thread or process -- gives the change
// back.  The host has no WAN daemon and no radios: each setter also counts
// its applications and keeps the last changeMask in the store (HOST_WAN2_*
// and HOST_SSID_* items), which is how a demo or a test sees a request arrive.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "catalogue.h"
#include "gw_export.h"
#include "mib.h"
#include "radio_wan_records.h"
#include "store.h"

namespace {

using mib::Store;

// The setters of one process take turns, so that two WAN workers changing
// the same row never lose each other's fields, and the counts stay exact.
// (Another process editing the same row at that moment -- mibctl -- may
// still be overwritten: the platform's own tools are not expected to race
// the OLT.)
std::mutex gSetterMu;

// Counts an application and keeps its mask; with gSetterMu held.
void noteApplied(int countItem, int maskItem, uint32_t changeMask) {
  uint32_t count = 0;
  (void)mib_get(countItem, &count);
  ++count;
  (void)mib_set(countItem, &count);
  (void)mib_set(maskItem, &changeMask);
}

// Applies `apply` to row index - 1 of `chain`: 0 all applied, 1 some field
// left as it was, -1 nothing applied.  With gSetterMu held.
template <typename Request, typename Apply>
int applyToRow(int chain, size_t rowSize, const Request *request, Apply apply) {
  if (request == nullptr || request->index == 0) return -1;
  std::vector<uint8_t> row(rowSize);
  const unsigned index = request->index - 1u;
  Store &store = Store::instance();
  if (!store.chainGet(chain, index, row.data())) return -1;
  const bool all = apply(*request, row.data());
  if (!store.chainUpdate(chain, index, row.data())) return -1;
  return all ? 0 : 1;
}

}  // namespace

extern "C" {

GW_EXPORT int getWanName(const void *wanRow, char *name) {
  if (wanRow == nullptr || name == nullptr) return -1;
  mib::wanDisplayName(static_cast<const uint8_t *>(wanRow), name);
  return 0;
}

GW_EXPORT int set_wan2_config(const Wan2ConfigRequest *request) {
  std::lock_guard lock(gSetterMu);
  const int rc =
      applyToRow(MIB_WAN_CONNECTION_TBL, MIB_WAN_ROW_SIZE, request, mib::applyWan2Request);
  if (rc >= 0) noteApplied(mib::kHostWan2ApplyCount, mib::kHostWan2LastMask, request->changeMask);
  return rc;
}

GW_EXPORT int wlan_getEntry(void *entry, int index) {
  if (entry == nullptr) return 0;
  if (index >= 0 &&
      Store::instance().chainGet(mib::kWlanChain, static_cast<unsigned>(index), entry))
    return 1;
  std::memset(entry, 0, MIB_WLAN_ROW_SIZE);
  return 0;
}

GW_EXPORT int set_ssid_config(const SsidConfigRequest *request) {
  std::lock_guard lock(gSetterMu);
  int rc = applyToRow(mib::kWlanChain, MIB_WLAN_ROW_SIZE, request, mib::applySsidRequest);
  if (rc < 0) return rc;
  // The guard interval is the device's, an item rather than a record field.
  if ((request->changeMask & SSID_SGI) && !mib_set(MIB_WLAN_GUARD_INTERVAL, &request->row.sgi))
    rc = 1;
  noteApplied(mib::kHostSsidApplyCount, mib::kHostSsidLastMask, request->changeMask);
  return rc;
}

}  // extern "C"
