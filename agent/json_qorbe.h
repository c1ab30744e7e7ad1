// The agent's additions beside json-c: a number that keeps its decimal text,
// case-insensitive lookups by dotted member name, a text parse and the
// integer conversion used on HTTP header values.
#pragma once

#include <json-c/json.h>
#include <stdint.h>

extern "C" {

// Result of a lookup.  type is json-c's code of the matched member (1
// boolean, 2 double, 3 integer, 6 string) or 0 when nothing matched.
struct qorbe_val {
  int type;
  const char *text;    // boolean: "true"/"false"; string: its own text
  int32_t num;         // integer: its value clamped to 32 bits
  json_object *value;  // the matched member's value
};

// A string value that serializes as its text without quotes (after the
// usual string escaping): a number keeping every digit it was given.
json_object *json_object_new_qorbe_float(const char *text);

qorbe_val json_object_get_val_from_name(json_object *obj, const char *name);
qorbe_val json_object_get_val_from_namex(json_object *obj, const char *name, int *found, int *type);

json_object *json_object_from_buf(const char *text);

int32_t _atoi(const char *text, int base);
}

namespace qorbe {

// True when text is a number in JSON's grammar.
bool isJsonNumber(const char *text);

// The serialized text of a value, in the spaced style.
const char *jsonText(json_object *obj);

// Members added to the agent's messages.
void addInt(json_object *obj, const char *key, int64_t value);
void addString(json_object *obj, const char *key, const char *text);

}  // namespace qorbe
