/*
 * Shared state and helpers for the diagnostic tasks. start() claims a kind's running flag, builds
 * a post record from the kind's store URLs and hands both to a new thread. endTask() ends that
 * thread by flushing the store and releasing the record. count() and countTask() tally outcomes
 * under qorbe_diag_counter_lock. errorObject() and resultMessage() assemble the JSON result
 * message.
 */
#include "diag.h"

#include "clock.h"
#include "exchange.h"
#include "inform.h"
#include "json_qorbe.h"
#include "log.h"
#include "mib.h"
#include "post.h"
#include "store_access.h"

extern "C" {
int32_t qorbe_diag_cycle;
int32_t success_task;
int32_t fail_task;
int32_t success_result;
int32_t fail_result;
}

std::mutex qorbe_diag_counter_lock;

namespace qorbe::diag {

void count(int32_t &counter, int item, const char *text) {
  std::lock_guard lock(qorbe_diag_counter_lock);
  // The counters only ever grow; one that has reached the top stays there
  // rather than turning negative.
  if (counter < INT32_MAX) ++counter;
  if (text) log("%s", text);
  // The store write stays inside the lock, so the item follows the order of increments: two
  // threads counting together store 1 then 2, never 2 then 1.
  store::setI32(item, counter);
}

void countTask(bool success, int32_t &taskStatus) {
  if (success) {
    count(success_task, MIB_QORBE_SUCCESS_TASK, "task success\n");
  } else {
    taskStatus = 2;
    count(fail_task, MIB_QORBE_FAIL_TASK, "task fail\n");
  }
}

void endTask(CurlJsonPost *p, const char *thread, bool flush) {
  if (flush) store::flush();
  log("<%s>delete pJSON\n", thread);
  CurlPostJsonDone(p);
}

void beginCycle(int32_t status) {
  // A kind whose task is still running keeps its own TaskStatus; only idle records are reset for
  // the new cycle.
  for (Task *t : {&speedTask, &traceTask})
    if (!t->running.load()) t->taskStatus = status;
}

int start(Task &t) {
  // exchange returns the flag's previous value, so exactly one caller claims an idle kind; a later
  // caller finds true, leaves the running task's flag alone and counts a failed task.
  if (t.running.exchange(true)) {
    log("<%s>the %s of the last cycle is still running; none this cycle\n", t.starter, t.name);
    count(fail_task, MIB_QORBE_FAIL_TASK, "task fail\n");
    return 0;
  }
  char primary[256], backup[256];
  (void)store::getText(t.primaryUrl, primary, sizeof primary);
  (void)store::getText(t.backupUrl, backup, sizeof backup);
  CurlJsonPost *p = createCurlJSONPostObject(primary, backup, REPORT_FLAG_TASK_RESULT);
  if (!p) {
    // No thread will clear the flag, so it is released here and the next cycle may start the kind.
    t.running.store(false);
    return -1;
  }
  if (!exchange::startThread(t.body, p, &t.running)) {
    p->postState = CURL_POST_THREAD_FAIL;
    log("<%s>delete pJSON", t.starter);
    CurlPostJsonDone(p);
    return -1;
  }
  return 0;
}

json_object *errorObject(int32_t code, int32_t detail) {
  json_object *e = json_object_new_object();
  addInt(e, "ErrorCode", code);
  // Only the member matching the code carries the detail: code 2 with detail 3 gives NetErrorCode
  // 3 and zero DNS and HTTP codes; code 0 gives all zeros.
  addInt(e, "DNSErrorCode", code == 1 ? detail : 0);
  addInt(e, "NetErrorCode", code == 2 ? detail : 0);
  addInt(e, "HTTPErrorCode", code == 3 ? detail : 0);
  return e;
}

json_object *resultMessage(const char *path, int32_t taskStatus, const char *section,
                           json_object *body) {
  json_object *root = createUuidJsonArray();
  json_object *msg = json_object_new_object();
  addString(msg, "RPCMethod", "Result");
  addInt(msg, "ID", clock::now());
  addString(msg, "ObjectPath", path);
  addInt(msg, "TaskStatus", taskStatus);
  json_object *qorbe = json_object_new_object();
  json_object_object_add(qorbe, section, body);
  json_object *params = json_object_new_object();
  json_object_object_add(params, "QORBE", qorbe);
  json_object_object_add(msg, "Params", params);
  json_object_array_add(root, msg);
  return root;
}

}  // namespace qorbe::diag
