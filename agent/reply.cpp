/*
 * Turns a server reply into a Verdict without touching the post record. parseReply reads the whole
 * text into a json-c value. judgeReply maps element 1's Code to a post state and then, depending
 * on the report flag, looks for a Get request or a registration id. isGet fills the verdict's Get
 * fields only when an object's RPCMethod is the string "Get".
 */
#include "reply.h"

#include <cstring>

#include "agent.h"
#include "json_qorbe.h"

namespace qorbe {
namespace {

// Anything but an object whose RPCMethod is exactly "Get" leaves v untouched. A missing or
// non-string ObjectPath becomes the empty path, and a non-integer ID becomes 0.
bool isGet(json_object *obj, Verdict &v) {
  if (!obj || !json_object_is_type(obj, json_type_object)) return false;
  qorbe_val method = json_object_get_val_from_name(obj, "RPCMethod");
  if (method.type != json_type_string || std::strcmp(method.text, "Get") != 0) return false;
  qorbe_val path = json_object_get_val_from_name(obj, "ObjectPath");
  v.getPath = path.type == json_type_string ? path.text : "";
  qorbe_val id = json_object_get_val_from_name(obj, "ID");
  v.getId = id.type == json_type_int ? id.num : 0;
  v.get = true;
  v.state = CURL_POST_SERVER_GET;
  return true;
}

}  // namespace

Verdict judgeReply(json_object *reply, int reportFlag, int kind) {
  Verdict v;
  if (!reply || !json_object_is_type(reply, json_type_array)) return v;
  v.elements = json_object_array_length(reply);
  json_object *body = v.elements >= 2 ? json_object_array_get_idx(reply, 1) : nullptr;
  if (!body || !json_object_is_type(body, json_type_object)) return v;
  v.message = true;

  qorbe_val code = json_object_get_val_from_name(body, "Code");
  // Type 0 (json-c's null type) counts as an integer and reads as code 0, so it yields
  // CURL_POST_DONE. For example, Code 0 gives DONE, -3 or -4 give RETRY, and 7 or a string Code
  // give FAIL.
  v.codeIsInt = code.type == json_type_int || code.type == 0;
  v.code = code.type == json_type_int ? code.num : 0;
  if (!v.codeIsInt)
    v.state = CURL_POST_FAIL;
  else if (v.code == 0)
    v.state = CURL_POST_DONE;
  else if (v.code == -3 || v.code == -4)
    v.state = CURL_POST_RETRY;
  else
    v.state = CURL_POST_FAIL;

  // A Get is the body itself in a two-element reply, or the third element in a three-element one.
  // With four or more elements, an inform is taken as done whatever its Code said.
  if (reportFlag == REPORT_FLAG_PERIODIC || reportFlag == REPORT_FLAG_TASK_RESULT) {
    if (v.elements == 2) {
      if (isGet(body, v))
        v.getElement = 1;
      else
        v.noGetLogged = true;
    } else if (v.elements == 3) {
      if (isGet(json_object_array_get_idx(reply, 2), v)) v.getElement = 2;
    } else if (kind == POST_RESULT_INFORM) {
      v.state = CURL_POST_DONE;
    }
  } else if (v.codeIsInt && v.code == 0) {
    qorbe_val reg = json_object_get_val_from_name(body, "RegID");
    if (reg.type == json_type_string || reg.type == json_type_boolean) {
      v.regId = true;
      v.regIdText = reg.text;
    }
  }
  return v;
}

bool parseReply(const std::string &text, json_object *&out, const char *&error) {
  out = nullptr;
  error = nullptr;
  // json_tokener_parse_ex takes an int length, so longer text is refused before parsing.
  if (text.size() > static_cast<size_t>(INT32_MAX)) {
    error = "reply too large";
    return false;
  }
  json_tokener *tok = json_tokener_new();
  if (!tok) {
    error = "out of memory";
    return false;
  }
  json_object *reply = json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size()));
  json_tokener_error err = json_tokener_get_error(tok);
  json_tokener_free(tok);
  if (err != json_tokener_success) {
    if (reply) json_object_put(reply);
    // json_tokener_continue means the text ended inside a value; any partial value has been
    // released, so out stays null on failure.
    error = err == json_tokener_continue ? "unexpected end of data" : json_tokener_error_desc(err);
    return false;
  }
  out = reply;
  return true;
}

}  // namespace qorbe
