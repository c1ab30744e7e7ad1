// The dotted, case-insensitive member lookups and the header-value
// conversion.  Input: a member name, a newline, then a JSON text.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "json_qorbe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string all(reinterpret_cast<const char *>(data), size);
  // Without a newline the whole input is the name and the JSON text is empty.
  size_t nl = all.find('\n');
  std::string name = all.substr(0, nl);
  std::string json = nl == std::string::npos ? "" : all.substr(nl + 1);
  (void)_atoi(name.c_str(), 10);
  (void)_atoi(name.c_str(), 16);
  // The name also goes through the float constructor and is serialized, then released.
  json_object *num = json_object_new_qorbe_float(name.c_str());
  (void)json_object_to_json_string_ext(num, JSON_C_TO_STRING_SPACED);
  json_object_put(num);

  json_object *obj = json_object_from_buf(json.c_str());
  qorbe_val v = json_object_get_val_from_name(obj, name.c_str());
  // The text is copied only for these two types, which reads it up to its terminator.
  if (v.type == json_type_string || v.type == json_type_boolean) (void)std::string(v.text);
  int found = 0, type = 0;
  v = json_object_get_val_from_namex(obj, name.c_str(), &found, &type);
  // found must be exactly 1 when a type was reported and 0 when none was; found == 2 with a type
  // would also trap.
  if (found != (type != 0)) __builtin_trap();
  json_object_put(obj);
  return 0;
}
