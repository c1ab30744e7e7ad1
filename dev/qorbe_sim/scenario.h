// The scenario: the steps that answer the management and speed-test
// requests, one step a request, then the "then" step for the rest.  Steps
// queued by hand (the dashboard's controls) come first: those for the
// device that asks, then those for any device.  Not thread-safe: the caller
// holds the simulator's lock.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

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

  // The step for the next message of device `uuid`.
  std::string nextStep(const std::string &uuid);
  std::string nextSpeedStep() { return take(speedSteps_, speedThen_); }

  // The answer of `step` to a message of `method` from device `uuid`; false
  // for a step it does not know.  Adds the slow-answer delay set by hand.
  bool answer(std::string step, const std::string &uuid, const std::string &method, Answer &a);
  // Whether `step` is one that answer() knows.
  static bool valid(const std::string &step);

  // Caps on what the controls can queue: a peer cannot make them grow.
  static constexpr size_t kMaxQueued = 1000;
  static constexpr int kMaxSlowMs = 600000;
  // Queues steps ahead of the scenario's own, for one device or (empty
  // uuid) any; false when a step is unknown or the queue would pass its cap.
  bool queue(const std::vector<std::string> &steps, const std::string &uuid);
  void clearQueued();
  void setSlowMs(int ms) { slowMs_ = ms; }
  int slowMs() const { return slowMs_; }

  // What is still to come, for the dashboard.
  const std::deque<std::string> &queued() const { return queued_; }
  const std::map<std::string, std::deque<std::string>> &queuedFor() const { return queuedFor_; }
  const std::deque<std::string> &steps() const { return steps_; }
  const std::string &then() const { return then_; }
  const std::deque<std::string> &speedSteps() const { return speedSteps_; }
  const std::string &speedThen() const { return speedThen_; }

  // The answer of speed step `step`; `here` and `second` are the download
  // URLs on the answering server and on the second address.
  static SpeedAnswer speedAnswer(const std::string &step, const std::string &here,
                                 const std::string &second);

 private:
  static std::string take(std::deque<std::string> &queue, const std::string &then);
  static bool build(std::string step, const std::string &uuid, const std::string &method,
                    int &registered, Answer &a);

  std::deque<std::string> steps_;
  std::string then_;
  std::deque<std::string> speedSteps_;
  std::string speedThen_;
  int registered_ = 0;
  std::deque<std::string> queued_;
  std::map<std::string, std::deque<std::string>> queuedFor_;
  size_t queuedCount_ = 0;
  int slowMs_ = 0;
};

}  // namespace qsim
