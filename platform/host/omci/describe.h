// An OMCI message in words: a one-line summary and its fields one by one,
// with attribute values decoded by the ME's table (secrets masked).  omci_olt
// prints it for every message and answer; omci_host logs the summaries.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "attributes.h"
#include "frame.h"

namespace omci {

// The table of an ME class, if known.
using TableLookup = std::function<std::optional<TableView>(uint16_t classId)>;

struct Description {
  std::string summary;              // "Get response tci 0x0003 PSE 0x0000: processed ..."
  std::vector<std::string> fields;  // "result 0 (processed)", "PowerLimit=60", ...
};

Description describe(const Frame &f, const TableLookup &tables);

// The alarm numbers raised in a 28-byte bitmap, each after a space.
std::string alarmNumbers(const uint8_t *bitmap);

}  // namespace omci
