// The diagnostic cycle: the speed test (request, download, result), the
// traceroute and the result post that ends both.  The entry points keep the
// names the management server's side of the project knows them by, with C
// linkage; the helpers below them are shared by the task modules.
#pragma once

#include <stdint.h>

#include "agent.h"

#define QORBE_AXEL_RESULT_FILE "/tmp/QORBE_axel_result"
#define QORBE_TRACEROUTE_OUTPUT "/tmp/QORBE_traceroute_result"

extern "C" {
// Speed request (speed_request.cpp).
void *CurlQORBESpeedTaskThread(void *record);
json_object *createSpeedRequestJsonObject(CurlJsonPost *p);
void parse_curl_speed_request_results(CurlJsonPost *p);

// Download and its result (speed_download.cpp).
int QORBESpeedAxelThread(QORBESpeedDiagResult *d);
void ResetQORBESpeedDiagResultValues(QORBESpeedDiagResult *d);
void QORBE_parse_axel_results(QORBESpeedDiagResult *d);
json_object *create_speed_result_Json_object(QORBESpeedDiagResult *d);

// Traceroute (traceroute.cpp).
void *CurlQORBETracerouteTaskThread(void *record);
QORBETraceDiagResult *ResetQORBETraceDiagResultValues(QORBETraceDiagResult *t);
int traceroute_thread(char *const argv[]);
void parse_traceroute_results(QORBETraceDiagResult *t);
json_object *create_traceroute_result_Json_object(QORBETraceDiagResult *t);

// Result post (result_post.cpp).
int QORBE_speed_diagnostic_done(CurlJsonPost *p, int32_t total);
void modifyJSONUrl(CurlJsonPost *p, const char *primary, const char *backup);
}

namespace qorbe::diag {

// Adds 1 to a diagnostic counter and writes it to its store item, under the
// diagnostic counter lock, logging `text` (which may be null).
void count(int32_t &counter, int item, const char *text);

// The traceroute member of the result post: posts the record's post_json
// (already set) starting with a running total of 0.
void postTracerouteResult(CurlJsonPost *p);

// The "Error" object of a result message for a failure class and detail.
json_object *errorObject(int32_t code, int32_t detail);

// A result message: [uuid, {"RPCMethod": "Result", "ID": now, "ObjectPath":
// path, "TaskStatus": taskStatus, "Params": {"QORBE": {section: body}}}].
json_object *resultMessage(const char *path, int32_t taskStatus, const char *section,
                           json_object *body);

}  // namespace qorbe::diag
