/*
 * Serves one POST on a management port. arrival and describe build the exchange outside the lock.
 * Under sim.lock a step is picked and answered, then logged, recorded and noted. Any delay and the
 * reply come only after the lock is released.
 */
#include "management.h"

#include <chrono>
#include <thread>

#include "message.h"

namespace qsim {

void serveManagement(Sim &sim, const char *server, int port, const httplib::Request &req,
                     httplib::Response &res) {
  Exchange e = arrival(server, port, req.path, "?", req.body);
  std::string uuid;
  describe(req.body, uuid, e.method);
  Answer a;
  {
    std::lock_guard lock(sim.lock);
    const std::string &fault = sim.opt.faults.stepFor(e.server);
    // A fault set for this server is used as the step; nextStep is called only when there is none.
    e.step = fault.empty() ? sim.scenario.nextStep(uuid) : fault;
    if (!sim.scenario.answer(e.step, uuid, e.method, a) && !faultAnswer(e.step, uuid, a))
      a.status = 500;
    e.status = a.status;
    std::string shown = a.body.empty()        ? "(empty)"
                        : a.body.size() > 300 ? a.body.substr(0, 300) + "..."
                                              : a.body;
    if (a.delayMs) shown += " after " + std::to_string(a.delayMs) + " ms";
    sim.record.add(e, shown);
    e.answer = a.body;
    sim.note(e);
  }
  if (a.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delayMs));
  if (faultRespond(e.step, a, sim.opt.faults.hangMs, res)) return;
  res.status = a.status;
  if (!a.body.empty()) res.set_content(a.body, "application/json");
}

}  // namespace qsim
