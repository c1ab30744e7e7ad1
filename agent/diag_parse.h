// What the diagnostic tasks read from other programs' files, apart from the
// files themselves: the download tool's result file and the traceroute
// output.  Pure functions of the text,
// so tests and fuzzers reach them without files, processes or a store.
//
// Lines are read as the agent's line reader has them: at most 1023
// characters, a longer line continuing as the next one (lines.h).
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>
#include <vector>

#include "agent.h"

namespace qorbe::diag {

// Fills the outcome fields of a reset record from the download tool's result
// file; allocates the sample arrays (freed by ResetQORBESpeedDiagResultValues).
void parseAxelResult(std::string_view text, QORBESpeedDiagResult &d);

// Fills a reset record from the traceroute output.
void parseTracerouteOutput(std::string_view text, QORBETraceDiagResult &t);

}  // namespace qorbe::diag
