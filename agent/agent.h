// qorbe_agent: the records and states its modules share.  Each module's
// functions are declared in the header named for it, with C linkage where
// the name is one the rest of the system knows, so it keeps its exact,
// unmangled spelling.
#pragma once

#include <json-c/json.h>
#include <stdint.h>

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

// Why a post is made (ReportFlag), 0 to 5: the Inform0 messages, the
// periodic inform, the diagnostic results.
enum {
  REPORT_FLAG_SYSTEM_UP,
  REPORT_FLAG_LOCATION_A,
  REPORT_FLAG_LOCATION_B,
  REPORT_FLAG_APP_TIMEOUT,
  REPORT_FLAG_PERIODIC,
  REPORT_FLAG_TASK_RESULT,
};

// Kinds of exchange with a JSON reply, 1 to 3; each has its own fixed files.
enum { POST_RESULT_INFORM = 1, POST_RESULT_SPEED, POST_RESULT_TRACEROUTE };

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
