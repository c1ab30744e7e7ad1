// The simulator's shared state: options, scenario, record, history and
// devices under one lock; the pace of the speed-test server; and what the
// dashboard's event streams wait on.
#pragma once

#include <condition_variable>
#include <mutex>

#include "devices.h"
#include "history.h"
#include "options.h"
#include "pacer.h"
#include "record.h"
#include "scenario.h"

namespace qsim {

class Ports;

struct Sim {
  explicit Sim(const Options &o)
      : opt(o), scenario(o), history(o.keep, o.keepBytes), pacer(o.rate) {}

  // Takes note of a recorded exchange: devices, history, event streams.
  // The caller holds `lock`.
  void note(Exchange &e) {
    devices.add(e, opt.rate);
    history.add(e);
    changed.notify_all();
  }
  // The controls changed what comes next.  The caller holds `lock`.
  void controlsChanged() {
    ++controls;
    changed.notify_all();
  }

  const Options opt;
  std::mutex lock;
  Scenario scenario;
  Record record;
  History history;
  Devices devices;
  std::condition_variable changed;  // a new exchange, a control, the end
  int controls = 0;                 // changes made by the controls so far
  bool stopping = false;
  Pacer pacer;
  Ports *ports = nullptr;
};

}  // namespace qsim
