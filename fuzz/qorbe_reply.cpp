// The server's reply as the agent reads and judges it, for every report flag
// and exchange kind.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "agent.h"
#include "reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  json_object *reply = nullptr;
  const char *error = nullptr;
  if (!qorbe::parseReply(text, reply, error)) return 0;
  for (int flag = REPORT_FLAG_SYSTEM_UP; flag <= REPORT_FLAG_TASK_RESULT; ++flag)
    for (int kind = POST_RESULT_INFORM; kind <= POST_RESULT_TRACEROUTE; ++kind) {
      qorbe::Verdict v = qorbe::judgeReply(reply, flag, kind);
      if (v.get && v.getPath.size() > text.size()) __builtin_trap();
    }
  if (reply) (void)json_object_to_json_string_ext(reply, JSON_C_TO_STRING_SPACED);
  json_object_put(reply);
  return 0;
}
