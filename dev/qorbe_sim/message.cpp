/*
 * Parses the posted body with json-c. Only for a top-level array does it take the UUID from
 * element 0, and the method from element 1 or from the array's length.
 */
#include "message.h"

#include <json-c/json.h>

namespace qsim {

std::string jsonQuote(const std::string &text) {
  json_object *s = json_object_new_string_len(text.data(), static_cast<int>(text.size()));
  std::string out = json_object_to_json_string_ext(s, JSON_C_TO_STRING_PLAIN);
  json_object_put(s);
  return out;
}

void describe(const std::string &body, std::string &uuid, std::string &method) {
  uuid.clear();
  method = "?";
  json_object *msg = json_tokener_parse(body.c_str());
  if (!msg) return;
  if (json_object_is_type(msg, json_type_array)) {
    json_object *id = json_object_array_get_idx(msg, 0);
    if (id && json_object_is_type(id, json_type_string)) uuid = json_object_get_string(id);
    json_object *obj = json_object_array_get_idx(msg, 1);
    json_object *m = nullptr;
    // A one-element array is "Inform" whatever element 0 holds.
    if (json_object_array_length(msg) == 1)
      method = "Inform";
    else if (obj && json_object_object_get_ex(obj, "RPCMethod", &m))
      method = json_object_get_string(m);
  }
  // uuid and method were copied into std::string, so the parsed tree can be released.
  json_object_put(msg);
}

}  // namespace qsim
