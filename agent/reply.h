// What a server reply means, apart from where it came from and what is done
// about it: the pure half of parse_curl_post_results, which fuzzers and tests
// reach without files or a store.
#pragma once

#include <json-c/json.h>
#include <stdint.h>

#include <string>

namespace qorbe {

struct Verdict {
  // The reply is an array with an object at element 1.  Anything else is no
  // verdict at all and leaves the post's state as it was, like a reply that
  // does not parse.
  bool message = false;
  size_t elements = 0;
  bool codeIsInt = true;  // a missing "Code" reads as the integer 0
  int32_t code = 0;
  int32_t state = 0;  // the post's state after the reply (0: unchanged)
  // A Get request (report flags 4 and 5); getElement is 1 or 2.
  bool get = false;
  int getElement = 0;
  std::string getPath;
  int32_t getId = 0;
  bool noGetLogged = false;  // "no get method received" applies
  // A registration id to store (report flags 0 to 3, code 0).
  bool regId = false;
  std::string regIdText;
};

Verdict judgeReply(json_object *reply, int reportFlag, int kind);

// Parses a reply body as the agent reads it (the whole text, nesting limited
// to json-c's default depth).  Returns the value (which may be null for the
// text "null") and true, or false with a description of the fault.
bool parseReply(const std::string &text, json_object *&out, const char *&error);

}  // namespace qorbe
