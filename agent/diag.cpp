// The diagnostic cycle's shared state: the task and result counters with
// their lock, the records of the speed test and the traceroute, and the
// thread start that both tasks use.  The tasks themselves are
// speed_request.cpp, speed_download.cpp, traceroute.cpp and result_post.cpp.
#include <pthread.h>

#include <new>

#include "agent.h"
#include "clock.h"
#include "diag.h"
#include "log.h"
#include "store_access.h"

namespace {

// The probes' packet size is fixed for the life of the process.
QORBETraceDiagResult make_trace_record() {
  QORBETraceDiagResult r{};
  r.PacketSize = 38;
  return r;
}

struct Task {
  void *(*body)(void *);
  CurlJsonPost *p;
};

void *taskMain(void *arg) {
  Task task = *static_cast<Task *>(arg);
  delete static_cast<Task *>(arg);
  task.body(task.p);
  qorbe::clock::threadEnd();
  return nullptr;
}

}  // namespace

extern "C" {

int32_t qorbe_diag_cycle;
int32_t success_task;
int32_t fail_task;
int32_t success_result;
int32_t fail_result;

QORBESpeedDiagResult QORBESpeedDiagnostics;
QORBETraceDiagResult QORBETraceDiagnostics = make_trace_record();

}  // extern "C"

std::atomic<int32_t> last_inform_time{0};
std::mutex qorbe_diag_counter_lock;

namespace qorbe::diag {

void count(int32_t &counter, int item, const char *text) {
  std::lock_guard lock(qorbe_diag_counter_lock);
  // The counters only ever grow; one that has reached the top stays there
  // rather than turning negative.
  if (counter < INT32_MAX) ++counter;
  if (text) log("%s", text);
  store::setI32(item, counter);
}

bool startTask(void *(*body)(void *), CurlJsonPost *p) {
  auto *task = new (std::nothrow) Task{body, p};
  if (!task) return false;
  clock::threadBegin();
  pthread_attr_t attr;
  pthread_t thread;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    (void)pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    rc = pthread_create(&thread, &attr, taskMain, task);
    pthread_attr_destroy(&attr);
  }
  if (rc != 0) {
    clock::threadEnd();
    delete task;
    return false;
  }
  return true;
}

}  // namespace qorbe::diag
