// The scenario: the steps that answer the management and speed-test
// requests, one step a request, then the "then" step for the rest.
// Not thread-safe: the caller holds the simulator's lock.
#pragma once

#include <deque>
#include <string>

#include "options.h"

namespace qsim {

// A management answer.
struct Answer {
  int status = 200;
  std::string body;
  int delayMs = 0;
};

// A speed-request answer.
struct SpeedAnswer {
  int status = 200;
  std::string location;
  int delayMs = 0;
};

class Scenario {
 public:
  explicit Scenario(const Options &o)
      : steps_(o.steps), then_(o.then), speedSteps_(o.speedSteps), speedThen_(o.speedThen) {}

  std::string nextStep() { return take(steps_, then_); }
  std::string nextSpeedStep() { return take(speedSteps_, speedThen_); }

  // The answer of `step` to a message of `method` from device `uuid`; false
  // for a step it does not know.
  bool answer(std::string step, const std::string &uuid, const std::string &method, Answer &a);

  // The answer of speed step `step`; `here` and `second` are the download
  // URLs on the answering server and on the second address.
  static SpeedAnswer speedAnswer(const std::string &step, const std::string &here,
                                 const std::string &second);

 private:
  static std::string take(std::deque<std::string> &queue, const std::string &then);

  std::deque<std::string> steps_;
  std::string then_;
  std::deque<std::string> speedSteps_;
  std::string speedThen_;
  int registered_ = 0;
};

}  // namespace qsim
