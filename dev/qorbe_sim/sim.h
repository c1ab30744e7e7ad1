// The simulator's shared state: options, scenario and record under one lock,
// and the pace of the speed-test server.
#pragma once

#include <mutex>

#include "options.h"
#include "pacer.h"
#include "record.h"
#include "scenario.h"

namespace qsim {

struct Sim {
  explicit Sim(const Options &o) : opt(o), scenario(o), pacer(o.rate) {}

  const Options opt;
  std::mutex lock;  // the scenario and the record
  Scenario scenario;
  Record record;
  Pacer pacer;
};

}  // namespace qsim
