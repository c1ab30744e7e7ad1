/*
 * Implements the json-c additions declared in json_qorbe.h. A qorbe float is a json-c string with
 * its own serializer, which writes the text unquoted when it is a valid JSON number and null
 * otherwise. Both name lookups go through lookup(), which walks the object depth-first with
 * visit(), building the dotted member path in one shared 256-byte buffer; the first member, in
 * member order, whose path equals the name ignoring case wins. _atoi is a plain digit loop with
 * 32-bit wrap-around.
 */
#include "json_qorbe.h"

#include <json-c/printbuf.h>
#include <strings.h>

#include <cstring>

namespace qorbe {

bool isJsonNumber(const char *text) {
  if (!text) return false;
  const char *p = text;
  if (*p == '-') ++p;
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    while (*p >= '0' && *p <= '9') ++p;
  } else {
    return false;
  }
  // A fraction needs at least one digit after the dot, so "1." fails while "1.0" passes.
  if (*p == '.') {
    ++p;
    if (!(*p >= '0' && *p <= '9')) return false;
    while (*p >= '0' && *p <= '9') ++p;
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!(*p >= '0' && *p <= '9')) return false;
    while (*p >= '0' && *p <= '9') ++p;
  }
  // Any trailing character fails the whole text: "12 " and "0x1" are rejected, and so is "01"
  // because a leading zero ends the integer part.
  return *p == 0;
}

const char *jsonText(json_object *obj) {
  return json_object_to_json_string_ext(obj, JSON_C_TO_STRING_SPACED);
}

void addInt(json_object *obj, const char *key, int64_t value) {
  json_object_object_add(obj, key, json_object_new_int64(value));
}

void addString(json_object *obj, const char *key, const char *text) {
  json_object_object_add(obj, key, json_object_new_string(text));
}

}  // namespace qorbe

namespace {

// Writes the text as json-c would write the string, without the quotes.  A
// text that is not a number would make the message invalid JSON (it comes
// from the store or from a tool's output), so it is written as null instead.
int qorbeFloatSerializer(json_object *jso, printbuf *pb, int level, int flags) {
  const char *text = json_object_get_string(jso);
  if (!qorbe::isJsonNumber(text)) return printbuf_strappend(pb, "null");
  json_object *plain = json_object_new_string(text);
  if (!plain) return -1;
  // json-c writes the string with its surrounding quotes: "1.5" becomes a 5-character quoted text,
  // and the two quotes are dropped to append just 3 characters.
  const char *quoted = json_object_to_json_string_ext(plain, flags);
  size_t len = quoted ? std::strlen(quoted) : 0;
  int rc = len >= 2 ? printbuf_memappend(pb, quoted + 1, static_cast<int>(len - 2)) : -1;
  json_object_put(plain);
  return rc;
}

constexpr size_t kPathSize = 256;

struct Search {
  const char *name;
  bool xform;
  qorbe_val result{};
  bool found = false;
};

bool startsWithPathDot(const char *name, const char *path, size_t pathLen) {
  return strncasecmp(name, path, pathLen) == 0 && name[pathLen] == '.';
}

void take(Search &s, json_object *val, json_type type) {
  s.found = true;
  s.result.type = type;
  s.result.value = val;
  switch (type) {
    case json_type_boolean:
      s.result.text = json_object_get_boolean(val) ? "true" : "false";
      break;
    case json_type_int:
      s.result.num = json_object_get_int(val);
      break;
    case json_type_string:
      s.result.text = json_object_get_string(val);
      break;
    default:
      break;
  }
}

// Visits obj's members in order under the dotted path `prefix` (length
// prefixLen, empty at the top).  Returns true once a member matched.
bool visit(Search &s, json_object *obj, char *path, size_t prefixLen, int depth) {
  json_object_object_foreach(obj, key, val) {
    size_t keyLen = std::strlen(key);
    // The child's path is the prefix, a dot, then the key: prefix "a.b" (3) and key "cd" give
    // length 6, "a.b.cd".
    size_t len = prefixLen ? prefixLen + 1 + keyLen : keyLen;
    // A path of 256 characters or more can neither match nor be descended into, but its later
    // siblings are still visited.
    bool fits = len < kPathSize;
    if (fits) {
      if (prefixLen) path[prefixLen] = '.';
      std::memcpy(path + (prefixLen ? prefixLen + 1 : 0), key, keyLen);
      path[len] = 0;
    }
    json_type type = json_object_get_type(val);
    switch (type) {
      case json_type_boolean:
      case json_type_int:
      case json_type_string:
        if (fits && strcasecmp(path, s.name) == 0) {
          take(s, val, type);
          return true;
        }
        break;
      case json_type_double:
        // Double members match only through the namex form and only at the top level.
        if (s.xform && depth == 0 && fits && strcasecmp(path, s.name) == 0) {
          take(s, val, type);
          return true;
        }
        break;
      case json_type_object:
        // Every top-level object is entered; deeper objects are entered only when the name
        // continues with this path followed by a dot, which prunes branches that cannot match.
        if (fits && (depth == 0 || startsWithPathDot(s.name, path, len)) &&
            visit(s, val, path, len, depth + 1))
          return true;
        break;
      default:
        break;
    }
    // Cuts the path back to the prefix so the next sibling's key is written at the same place.
    path[prefixLen] = 0;
  }
  return false;
}

qorbe_val lookup(json_object *obj, const char *name, bool xform, bool &found) {
  Search s{name, xform};
  found = false;
  // A null or non-object input returns the zeroed result, whose type 0 means nothing matched.
  if (!obj || !name || !json_object_is_type(obj, json_type_object)) return s.result;
  char path[kPathSize] = {};
  visit(s, obj, path, 0, 0);
  found = s.found;
  return s.result;
}

}  // namespace

extern "C" {

json_object *json_object_new_qorbe_float(const char *text) {
  json_object *obj = json_object_new_string(text ? text : "");
  if (!obj) return nullptr;
  json_object_set_serializer(obj, qorbeFloatSerializer, nullptr, nullptr);
  return obj;
}

qorbe_val json_object_get_val_from_name(json_object *obj, const char *name) {
  bool found;
  return lookup(obj, name, false, found);
}

qorbe_val json_object_get_val_from_namex(json_object *obj, const char *name, int *found,
                                         int *type) {
  bool hit;
  qorbe_val v = lookup(obj, name, true, hit);
  if (found) *found = hit ? 1 : 0;
  // A miss reports type 0, as the zeroed result does.
  if (type) *type = hit ? v.type : 0;
  return v;
}

json_object *json_object_from_buf(const char *text) {
  if (!text) return nullptr;
  return json_tokener_parse(text);
}

int32_t _atoi(const char *text, int base) {
  if (!text) return 0;
  uint32_t value = 0;
  if (base == 10) {
    // Base 10 reads only the leading digits and stops at the first other character, so "123abc"
    // gives 123 and "" gives 0. The sum wraps modulo 2^32 before the cast.
    for (const char *p = text; *p >= '0' && *p <= '9'; ++p)
      value = value * 10u + static_cast<uint32_t>(*p - '0');
    return static_cast<int32_t>(value);
  }
  // Any base other than 10 is read as hexadecimal, and the whole text must be hex digits: "1aF"
  // gives 1*256 + 10*16 + 15 = 431. A "0x" prefix or any other character gives 0.
  for (const char *p = text; *p; ++p) {
    uint32_t digit;
    if (*p >= '0' && *p <= '9')
      digit = static_cast<uint32_t>(*p - '0');
    else if (*p >= 'a' && *p <= 'f')
      digit = static_cast<uint32_t>(*p - 'a' + 10);
    else if (*p >= 'A' && *p <= 'F')
      digit = static_cast<uint32_t>(*p - 'A' + 10);
    else
      return 0;
    value = value * 16u + digit;
  }
  return static_cast<int32_t>(value);
}

}  // extern "C"
