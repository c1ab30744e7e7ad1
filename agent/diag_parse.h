// What the diagnostic tasks read from other programs' files, apart from the
// files themselves: the speed request's header block (curl -D), the download
// tool's result file and the traceroute output.  Pure functions of the text,
// so tests and fuzzers reach them without files, processes or a store.
//
// Lines are read as the agent's line reader has them: at most 1023
// characters, a longer line continuing as the next one.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>
#include <vector>

#include "agent.h"

namespace qorbe::diag {

// Splits text into lines of at most 1023 characters each (the line end is
// kept on the line it ends).
std::vector<std::string_view> readerLines(std::string_view text);

// The speed request's answer, as curl wrote its header block.
struct SpeedHead {
  int status = 0;  // 200, 301, 302, or 0 for none of them
  // For 301 and 302: the first Location header carrying an http:// address,
  // without its line end.  Empty when none did.
  std::string location;
  bool locationTooLong = false;  // an address was found but is over 255 characters
};
SpeedHead parseSpeedHead(std::string_view text);

// Fills the outcome fields of a reset record from the download tool's result
// file; allocates the sample arrays (freed by ResetQORBESpeedDiagResultValues).
void parseAxelResult(std::string_view text, QORBESpeedDiagResult &d);

// Fills a reset record from the traceroute output.
void parseTracerouteOutput(std::string_view text, QORBETraceDiagResult &t);

}  // namespace qorbe::diag
