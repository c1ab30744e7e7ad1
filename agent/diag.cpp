// The diagnostic cycle's shared state: the task and result counters with
// their lock, and the records of the speed test and the traceroute.
//
// The tasks themselves (speed request, download, traceroute, result post)
// plug in behind the two entry points below; until they do, starting a cycle
// starts nothing and the entry points report success, as the main loop
// expects of them.
#include "agent.h"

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

int StartQORBESpeedTaskThread(void) { return 0; }

int StartQORBETracerouteTaskThread(void) { return 0; }

}  // extern "C"

std::atomic<int32_t> last_inform_time{0};
std::mutex qorbe_diag_counter_lock;
