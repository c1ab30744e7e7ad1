// The WAN connection rows and WLAN records as the WAN and SSID setters change
// them: the OLT's values from a request's row image, translated back into
// the records' own encodings.  Pure functions over bytes, so that the fuzz
// target and the tests reach them without a store.
#pragma once

#include <cstdint>

#include "mib.h"

namespace mib {

// Applies the fields `request` names to a WAN connection row (memory form,
// MIB_WAN_ROW_SIZE bytes).  False when some field carried a value the row has
// no encoding for; that field is left as it was, the others are applied.
bool applyWan2Request(const Wan2ConfigRequest &request, uint8_t *row);

// The same for a WLAN record (MIB_WLAN_ROW_SIZE bytes).  The item-held "SGI"
// is not part of the record: the caller stores it.
bool applySsidRequest(const SsidConfigRequest &request, uint8_t *record);

// The display name of a WAN connection row into `name` (MIB_WAN_NAME_SIZE
// bytes, always terminated): its name field, or "WAN<ifindex>" when unset.
void wanDisplayName(const uint8_t *row, char *name);

// The IPv6 mask the OLT reads for a prefix length, and back: a contiguous
// mask's length, or -1 for a mask no prefix length gives.
void ipv6PrefixMask(unsigned prefixLength, uint8_t mask[16]);
int ipv6MaskPrefix(const uint8_t mask[16]);

}  // namespace mib
