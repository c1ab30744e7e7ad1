// json-c values with an owner.
#pragma once

#include <json-c/json.h>

#include <memory>
#include <string>

namespace qsim {

struct JsonPut {
  void operator()(json_object *o) const { json_object_put(o); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

// The member `key` of `obj` when it is an object holding one of type `type`.
inline json_object *member(json_object *obj, const char *key, json_type type) {
  json_object *v = nullptr;
  if (!obj || !json_object_is_type(obj, json_type_object) ||
      !json_object_object_get_ex(obj, key, &v) || !json_object_is_type(v, type))
    return nullptr;
  return v;
}

// A new reference to `o`, to add it to a second container.
inline json_object *shared(json_object *o) { return json_object_get(o); }

inline std::string text(json_object *o) {
  return json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

}  // namespace qsim
