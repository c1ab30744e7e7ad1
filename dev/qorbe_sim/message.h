// What a message the agent posted is, read from its JSON text.  The text is
// outside input: anything at all may arrive on the management ports.
#pragma once

#include <string>

namespace qsim {

// The device UUID (element 0) and the method: "RPCMethod" of element 1, or
// "Inform" for the one-element periodic inform; "?" when the text says neither.
void describe(const std::string &body, std::string &uuid, std::string &method);

// `text` as a JSON string, quotes included.
std::string jsonQuote(const std::string &text);

}  // namespace qsim
