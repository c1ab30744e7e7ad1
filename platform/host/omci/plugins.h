// Loading what the daemon loads: libomci_gos (global, so that every plug-in
// reads its gLogLevel) and the managed-entity plug-ins, each given a table
// index through its mibTable_init.  omci_host loads them to serve them;
// omci_olt to learn their tables.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "omci_mib.h"

namespace omci {

// Loads the support library `path` (null: the one built with this tree, then
// the loader's search) and sets its gLogLevel; failures are "error: ..."
// lines on out.
void loadSupportLibrary(const char *path, int32_t level, FILE *out);

// Loads each plug-in and calls its mibTable_init with indexes 1, 2, … in
// order; tableName(index) says what it registered (null: nothing).  One line
// on out per plug-in: "plugin NAME: table N TABLE" or "error: ...".
void loadPlugins(const std::vector<const char *> &paths, FILE *out,
                 const std::function<const char *(MIB_TABLE_INDEX)> &tableName);

}  // namespace omci
