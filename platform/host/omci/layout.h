// The row rule: where each attribute of a table lives in its row, and
// whether a descriptor keeps to the rule at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "omci_mib.h"

namespace omci {

// Largest row a table may have, and longest text attribute.
inline constexpr uint32_t kRowMax = 4096;

struct AttrPlace {
  uint32_t offset = 0;
  uint32_t size = 0;  // bytes in the row: 1, 2, 4, or text length + 1
};

// Lays out the table's rows: places[n - 1] is attribute n.  Returns false
// with the reason in `why` when the descriptor does not fit the rule.
bool layOutRow(const MibTableInfo &info, std::vector<AttrPlace> &places, std::string &why);

}  // namespace omci
