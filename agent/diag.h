// The diagnostic cycle: the speed test (request, download, result post) and
// the traceroute (run, result post), each on a thread of its own.  The entry
// points keep their C names, each group under the file that defines it;
// below them, what the tasks share.
#pragma once

#include <json-c/json.h>
#include <stdint.h>

#include <atomic>
#include <mutex>

#include "agent.h"
#include "exchange.h"

#define QORBE_AXEL_RESULT_FILE "/tmp/QORBE_axel_result"
#define QORBE_TRACEROUTE_OUTPUT "/tmp/QORBE_traceroute_result"

extern "C" {
// The cycle's period, and the task and result counters (diag.cpp): loaded by
// main before any worker exists; the counters then change only under
// qorbe_diag_counter_lock.
extern int32_t qorbe_diag_cycle;
extern int32_t success_task;
extern int32_t fail_task;
extern int32_t success_result;
extern int32_t fail_result;

// Speed request, the speed task's first step (speed_request.cpp).
int StartQORBESpeedTaskThread(void);
void *CurlQORBESpeedTaskThread(void *record);
json_object *createSpeedRequestJsonObject(CurlJsonPost *p);
void parse_curl_speed_request_results(CurlJsonPost *p);

// Download and its result (speed_download.cpp).
extern QORBESpeedDiagResult QORBESpeedDiagnostics;
int QORBESpeedAxelThread(QORBESpeedDiagResult *d);
void ResetQORBESpeedDiagResultValues(QORBESpeedDiagResult *d);
void QORBE_parse_axel_results(QORBESpeedDiagResult *d);
json_object *create_speed_result_Json_object(QORBESpeedDiagResult *d);

// Traceroute (traceroute.cpp).
extern QORBETraceDiagResult QORBETraceDiagnostics;
int StartQORBETracerouteTaskThread(void);
void *CurlQORBETracerouteTaskThread(void *record);
QORBETraceDiagResult *ResetQORBETraceDiagResultValues(QORBETraceDiagResult *t);
int traceroute_thread(char *const argv[]);
void parse_traceroute_results(QORBETraceDiagResult *t);
json_object *create_traceroute_result_Json_object(QORBETraceDiagResult *t);

// Result post (result_post.cpp): the speed test's member sends its result to
// the management server's URLs, continuing the request phase's total.
int QORBE_speed_diagnostic_done(CurlJsonPost *p, int32_t total);
void modifyJSONUrl(CurlJsonPost *p, const char *primary, const char *backup);
}

// Guards success_task, fail_task, success_result and fail_result, each
// increment together with its store write.
extern std::mutex qorbe_diag_counter_lock;

namespace qorbe::diag {

// Adds 1 to a diagnostic counter and writes it to its store item, under the
// diagnostic counter lock, logging `text` (which may be null).
void count(int32_t &counter, int item, const char *text);

// Counts a task that ended: a success, or a failure (TaskStatus 2).
void countTask(bool success, int32_t &taskStatus);

// A kind of diagnostic task.  Its record and /tmp names serve one task at a
// time: a cycle that finds the previous cycle's task of the kind still
// running (a slow download or a long post) leaves its own out, counted as a
// failed task, rather than let two tasks share them.
struct Task {
  const char *name;           // for the log
  const char *starter;        // the name of its start function
  int primaryUrl, backupUrl;  // the store items of its post record's URLs
  void *(*body)(void *);      // the task, on its own thread
  int32_t &taskStatus;        // its record's TaskStatus
  std::atomic<bool> running{false};
};
extern Task speedTask, traceTask;

// Sets TaskStatus (0 on time, 1 late) for each kind whose task is not
// running: the main loop's part of the records, before it starts a cycle.
void beginCycle(int32_t status);

// Starts a task of the kind: 0 when it runs or was left out, -1 when it
// could not start.
int start(Task &t);

// The end of a task's thread: the store flushed (unless nothing was done),
// the post record released.
void endTask(CurlJsonPost *p, const char *thread, bool flush = true);

// What the answer to the speed request says: 200 (download from the request
// URL itself), 301 or 302 (from the Location given), 0 for anything else.
int speedStatus(const HttpHead &head);

// The traceroute's member of the result post: posts the record's post_json
// (already set), starting with a running total of 0.
void postTracerouteResult(CurlJsonPost *p);

// The "Error" object of a result message for a failure class and detail.
json_object *errorObject(int32_t code, int32_t detail);

// A result message: [uuid, {"RPCMethod": "Result", "ID": now, "ObjectPath":
// path, "TaskStatus": taskStatus, "Params": {"QORBE": {section: body}}}].
json_object *resultMessage(const char *path, int32_t taskStatus, const char *section,
                           json_object *body);

}  // namespace qorbe::diag
