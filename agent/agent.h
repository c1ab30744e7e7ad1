// qorbe_agent: the records, states and entry points its modules share.
//
// Every name the management server, the store or a peer module relies on is
// declared here with C linkage, so it keeps its exact, unmangled spelling.
#pragma once

#include <json-c/json.h>
#include <stdint.h>

#include <atomic>
#include <mutex>

// ---- Post record ---------------------------------------------------------

// States of a post record (postState).
enum {
  CURL_POST_INIT = 1,
  CURL_POST_DONE = 2,
  CURL_POST_THREAD_FAIL = 3,
  CURL_POST_CURL_FAIL = 4,
  CURL_POST_RETRY = 8,
  CURL_POST_NO_RESULT = 9,
  CURL_POST_FAIL = 10,
  CURL_POST_SERVER_GET = 11,
};

// Why a post is made (ReportFlag).
enum {
  REPORT_FLAG_SYSTEM_UP = 0,
  REPORT_FLAG_LOCATION_A = 1,
  REPORT_FLAG_LOCATION_B = 2,
  REPORT_FLAG_APP_TIMEOUT = 3,
  REPORT_FLAG_PERIODIC = 4,
  REPORT_FLAG_TASK_RESULT = 5,
};

// Kinds of exchange; each has its own fixed result files.
enum {
  POST_RESULT_INFORM = 1,
  POST_RESULT_SPEED = 2,
  POST_RESULT_TRACEROUTE = 3,
};

#define QORBE_INFORM_RESULT_FILE "/tmp/curl_post_inform_result_file"
#define QORBE_INFORM_RESULT_HEADER "/tmp/curl_post_inform_result_header"
#define QORBE_SPEED_RESULT_FILE "/tmp/curl_post_speed_result_file"
#define QORBE_SPEED_RESULT_HEAD "/tmp/curl_post_speed_result_head"
#define QORBE_TRACEROUTE_RESULT_FILE "/tmp/curl_post_traceroute_result_file"
#define QORBE_TRACEROUTE_RESULT_HEAD "/tmp/curl_post_traceroute_result_head"

// One HTTP exchange with a server; owned by the thread that works on it and
// released with CurlPostJsonDone.
struct CurlJsonPost {
  int32_t postState;
  const char *url;  // primaryUrl or backupUrl
  json_object *post_json;
  json_object *replyJson;
  int resultFd;  // -1 when none
  int32_t connectTimeout;
  int32_t maxTime;
  int32_t ReportFlag;
  int32_t Server_get_info_id;
  char *ObjectPath;
  int usePrimaryUrl;
  char *primaryUrl;
  char *backupUrl;
  int32_t startTime;
  int32_t endTime;
};

// ---- Diagnostic records ----------------------------------------------------

#define QORBE_MAX_SAMPLES 30
#define QORBE_MAX_HOPS 30

// Outcome of the speed test of the current (or last) diagnostic cycle.
struct QORBESpeedDiagResult {
  int32_t result;
  int32_t TaskStatus;  // 0 on time, 1 late, 2 failed
  char pURL[256];
  char host[16];
  uint32_t port;
  uint32_t num_of_connections;
  int32_t ErrorCode;
  int32_t ErrorDetail;
  uint8_t max_sampled;
  double *samples_first;
  double *samples_speed;
};

struct QORBETraceHop {
  char address[16];
  char times[3][10];
};

// Outcome of the traceroute of the current (or last) diagnostic cycle.
struct QORBETraceDiagResult {
  int32_t result;
  int32_t TaskStatus;  // 0 on time, 1 late, 2 failed
  char DestHost[256];
  char DestIP[16];
  uint32_t Method;
  uint32_t DestPort;
  uint32_t PacketSize;
  int32_t max_TLL;
  QORBETraceHop hops[QORBE_MAX_HOPS];
  int32_t ErrorCode;
  int32_t ErrorDetail;
};

// ---- Process-wide state ------------------------------------------------------

extern "C" {
// Loaded by main before any worker exists; the four counters then change only
// under qorbe_diag_counter_lock.
extern int32_t qorbe_diag_cycle;
extern int32_t success_task;
extern int32_t fail_task;
extern int32_t success_result;
extern int32_t fail_result;

extern QORBESpeedDiagResult QORBESpeedDiagnostics;
extern QORBETraceDiagResult QORBETraceDiagnostics;
}

// Time of the last inform attempt: written by post threads, read by the main
// loop, a single word with no lock (atomic so that the sharing is defined).
extern std::atomic<int32_t> last_inform_time;

// Guards success_task, fail_task, success_result and fail_result, each
// increment together with its store write.
extern std::mutex qorbe_diag_counter_lock;

// ---- Entry points --------------------------------------------------------------

extern "C" {
// Post engine.
int StartCurlPostJsonThread(int flag);
CurlJsonPost *createCurlJSONPostObject(const char *primary, const char *backup, int flag);
void *CurlPostJsonThread(void *record);
void parse_curl_post_results(CurlJsonPost *p, int kind);
void CurlPostJsonDone(CurlJsonPost *p);

// Messages.
json_object *createInform0JsonObject(int flag);
json_object *createUuidJsonArray(void);
json_object *createObjectPathParams(const char *path);
void addInformParam(json_object *obj, const char *name);
json_object *creatJsonResponseObject(const char *path, int id);
void addInterfaceReport(json_object *section);
void addInterfaceTable(json_object *section);
void addRouteTable(json_object *section);
void addDnsServers(json_object *section);

// Threads started by the main loop.
int StartAppThread(void);
int StartQORBESpeedTaskThread(void);
int StartQORBETracerouteTaskThread(void);
}
