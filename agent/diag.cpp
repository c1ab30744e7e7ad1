// The diagnostic cycle's shared state: the task and result counters with
// their lock, and the records of the speed test and the traceroute.  The
// tasks themselves are speed_request.cpp, speed_download.cpp,
// traceroute.cpp and result_post.cpp.
#include "diag.h"

#include "agent.h"
#include "log.h"
#include "store_access.h"

namespace {

// The probes' packet size is fixed for the life of the process.
QORBETraceDiagResult make_trace_record() {
  QORBETraceDiagResult r{};
  r.PacketSize = 38;
  return r;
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

}  // namespace qorbe::diag
