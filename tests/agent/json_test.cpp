// The agent's JSON additions: the exact-text number, the dotted lookups,
// the text parse and the header-value conversion.
#include <gtest/gtest.h>

#include <string>

#include "json_qorbe.h"

namespace {

// jsonText writes an object in the spaced style that the Serialization test pins down. The helper
// never releases the object, so each caller still puts what it made.
std::string text(json_object *o) { return qorbe::jsonText(o); }

// Parses the text when constructed and releases the reference at scope end. o is null when the
// text does not parse, so each user asserts it before looking anything up.
struct Owned {
  json_object *o;
  explicit Owned(const char *json) : o(json_object_from_buf(json)) {}
  ~Owned() { json_object_put(o); }
};

// Each input goes through the exact-text constructor inside an array, so the value is checked in
// place in the output. Valid decimal text is written verbatim with every digit, so 1.50000 does
// not become 1.5. A leading dot, a leading zero, empty text, or text that would add a member all
// go out as null.
TEST(QorbeFloat, KeepsEveryDigitAndStaysValidJson) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"0", "0"},
      {"1.50000", "1.50000"},
      {"116.39722", "116.39722"},
      {"-0.25", "-0.25"},
      {"1e-7", "1e-7"},
      // Not a number: the message must stay JSON, so the value goes out as null.
      {"", "null"},
      {"abc", "null"},
      {"1, \"RegID\": \"x\"", "null"},
      {".5", "null"},
      {"01", "null"},
  };
  // The array owns the added value, so one put on arr frees both. Reading index 0 as a string
  // shows that the object keeps the input text even when it is written out as null.
  for (const Case &c : cases) {
    json_object *arr = json_object_new_array();
    json_object_array_add(arr, json_object_new_qorbe_float(c.in));
    EXPECT_EQ(text(arr), std::string("[ ") + c.out + " ]") << c.in;
    // Still a string inside: a reader of the value gets the text back.
    EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(arr, 0)), c.in);
    json_object_put(arr);
  }
}

// type is the kind of the match: as the cases show, 1 for booleans, 3 for integers, 6 for strings.
// text is set only for booleans and strings. A bare name does not reach into a nested object, and
// a null member is skipped so that a later one can match. Integers beyond 32 bits saturate at
// INT32_MAX and INT32_MIN.
TEST(Lookup, MatchesByDottedNameIgnoringCase) {
  struct Case {
    const char *json, *name;
    int type;  // 0: nothing found
    const char *text;
    int num;
  } cases[] = {
      {R"({"Code": -3})", "code", 3, nullptr, -3},
      {R"({"Result": {"Code": 5}})", "Code", 0, nullptr, 0},
      {R"({"Result": {"Code": 5}})", "result.code", 3, nullptr, 5},
      {R"({"Code": true})", "Code", 1, "true", 0},
      {R"({"Code": false})", "Code", 1, "false", 0},
      {R"({"Code": "0"})", "Code", 6, "0", 0},
      {R"({"Code": null, "code": 2})", "CODE", 3, nullptr, 2},
      {R"({"Code": [1], "Code2": 1})", "Code", 0, nullptr, 0},
      {R"({"Code": 1.5})", "Code", 0, nullptr, 0},  // doubles only in the x form
      {R"({"Big": 99999999999})", "Big", 3, nullptr, 2147483647},
      {R"({"Small": -99999999999})", "Small", 3, nullptr, -2147483647 - 1},
      {R"({"a": {"b": {"c": 7}}})", "a.b.c", 3, nullptr, 7},
      {R"({"a": {"b": {"c": 7}}})", "a.x.c", 0, nullptr, 0},
      // The first match in member order wins, nested matches included.
      {R"({"a": {"b": 1}, "a.b": 2})", "a.b", 3, nullptr, 1},
      {R"({"x": 1})", "", 0, nullptr, 0},
  };
  for (const Case &c : cases) {
    Owned o(c.json);
    ASSERT_NE(o.o, nullptr) << c.json;
    qorbe_val v = json_object_get_val_from_name(o.o, c.name);
    EXPECT_EQ(v.type, c.type) << c.json << " " << c.name;
    if (c.text)
      EXPECT_STREQ(v.text, c.text) << c.json;
    else
      EXPECT_EQ(v.text, nullptr) << c.json;
    EXPECT_EQ(v.num, c.num) << c.json;
  }
}

// The x form reports found and type through its out-parameters and returns the matched object in
// value. A double (type 2) is found only at the top level. A nested integer zero is still found,
// with found 1 and type 3, so a zero value is not taken for absence.
TEST(Lookup, XFormReportsTypeAndTopLevelDoubles) {
  Owned top(R"({"Longitude": 116.5})");
  int found = -1, type = -1;
  qorbe_val v = json_object_get_val_from_namex(top.o, "longitude", &found, &type);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(type, 2);
  ASSERT_NE(v.value, nullptr);
  EXPECT_DOUBLE_EQ(json_object_get_double(v.value), 116.5);

  Owned nested(R"({"Loc": {"Longitude": 116.5}})");
  v = json_object_get_val_from_namex(nested.o, "Loc.Longitude", &found, &type);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(v.value, nullptr);

  Owned zero(R"({"Loc": {"Elevation": 0}})");
  v = json_object_get_val_from_namex(zero.o, "loc.elevation", &found, &type);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(v.num, 0);
}

// Arrays, scalars and null at the top have no members to match, and the plain form accepts a null
// root. Both out-parameters are reset to 0 rather than left at -1.
TEST(Lookup, NothingToFindInNonObjects) {
  for (const char *json : {"[1, 2]", "3", "\"Code\"", "null"}) {
    Owned o(json);
    int found = -1, type = -1;
    EXPECT_EQ(json_object_get_val_from_namex(o.o, "Code", &found, &type).type, 0) << json;
    EXPECT_EQ(found, 0);
    EXPECT_EQ(type, 0);
  }
  EXPECT_EQ(json_object_get_val_from_name(nullptr, "Code").type, 0);
}

// "outer." plus 250 characters makes a 256-character path, which never matches. With 248
// characters the path is 254 long and the integer is found.
TEST(Lookup, PathsBeyond255CharactersNeverMatch) {
  std::string inner(250, 'k');
  std::string json = "{\"outer\": {\"" + inner + "\": 1}}";
  Owned o(json.c_str());
  EXPECT_EQ(json_object_get_val_from_name(o.o, ("outer." + inner).c_str()).type, 0);
  std::string fits(248, 'k');
  std::string json2 = "{\"outer\": {\"" + fits + "\": 1}}";
  Owned o2(json2.c_str());
  EXPECT_EQ(json_object_get_val_from_name(o2.o, ("outer." + fits).c_str()).type, 3);
}

// Truncated text, invalid syntax and a null buffer all give null, so callers test one pointer. A
// successful parse writes back the same spaced text.
TEST(FromBuf, ParsesWholeTextsOnly) {
  json_object *o = json_object_from_buf("[ \"u\", { \"Code\": 0 } ]");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(text(o), "[ \"u\", { \"Code\": 0 } ]");
  json_object_put(o);
  EXPECT_EQ(json_object_from_buf("[ \"u\", "), nullptr);
  EXPECT_EQ(json_object_from_buf("{ oops }"), nullptr);
  EXPECT_EQ(json_object_from_buf(nullptr), nullptr);
}

// In base 10 reading stops at the first non-digit, so "1a" gives 1 and "123\r\n" gives 123.
// Hexadecimal text holding any other character gives 0, as do a sign, a leading space, empty text
// and null. Values wrap modulo 2^32, so FFFFFFFF gives -1. Base 0 reads "7fffffff" as hexadecimal.
TEST(Atoi, DecimalAndHexadecimal) {
  struct Case {
    const char *text;
    int base;
    int32_t want;
  } cases[] = {
      {"123\r\n", 10, 123},
      {"1a", 10, 1},
      {"1a", 16, 26},
      {"1g", 16, 0},
      {"-5", 10, 0},
      {" 5", 10, 0},
      {"", 10, 0},
      {"ff\n", 16, 0},
      {"FFFFFFFF", 16, -1},
      {"4294967297", 10, 1},  // wraps modulo 2^32
      {"7fffffff", 0, 2147483647},
  };
  for (const Case &c : cases) EXPECT_EQ(_atoi(c.text, c.base), c.want) << c.text << "/" << c.base;
  EXPECT_EQ(_atoi(nullptr, 10), 0);
}

// Members stay in insertion order rather than sorted order. Empty containers are written as "{ }"
// and "[ ]", and the slash is escaped as \/ along with the quote.
TEST(Serialization, SpacedStyleInMemberOrder) {
  json_object *msg = json_object_new_array();
  json_object_array_add(msg, json_object_new_string("t"));
  json_object *o = json_object_new_object();
  json_object_object_add(o, "k", json_object_new_int(1));
  json_object_object_add(o, "e", json_object_new_object());
  json_object_object_add(o, "a", json_object_new_array());
  json_object_object_add(o, "s", json_object_new_string("a/b\"c"));
  json_object_array_add(msg, o);
  EXPECT_EQ(text(msg), R"([ "t", { "k": 1, "e": { }, "a": [ ], "s": "a\/b\"c" } ])");
  json_object_put(msg);
}

}  // namespace
