/*
 * Chooses the step that answers each message and turns that step's text into an answer. nextStep()
 * first takes the asking device's own queue, then the shared queue, then the scripted steps, and
 * falls back to the "then" step. queue() checks every step with valid() and keeps queuedCount_ as
 * the total across all queues, which holds it at or under kMaxQueued. build() parses a step into
 * an Answer. speedAnswer() maps a speed step to a status and a Location.
 */
#include "scenario.h"

#include <cstdio>
#include <cstdlib>

#include "message.h"

namespace qsim {
namespace {

std::string envelope(const std::string &uuid, const std::string &members) {
  return "[ " + jsonQuote(uuid) + ", { " + members + " } ]";
}

// Takes the "slow:MS:" prefixes off `step`, adding up their delays.
bool stripSlow(std::string &step, int &delayMs) {
  // Prefixes add up: "slow:200:slow:50:empty" leaves delay 250 and step "empty".
  while (step.rfind("slow:", 0) == 0) {
    size_t colon = step.find(':', 5);
    // A "slow:" with no closing colon is an unknown step.
    if (colon == std::string::npos) return false;
    delayMs += std::atoi(step.substr(5, colon - 5).c_str());
    step = step.substr(colon + 1);
  }
  return true;
}

}  // namespace

std::string Scenario::take(std::deque<std::string> &queue, const std::string &then) {
  // An empty queue yields the fallback step, which is "" for the hand-queued queues.
  if (queue.empty()) return then;
  std::string step = queue.front();
  queue.pop_front();
  return step;
}

std::string Scenario::nextStep(const std::string &uuid) {
  auto mine = queuedFor_.find(uuid);
  if (mine != queuedFor_.end()) {
    std::string step = take(mine->second, "");
    // Emptied device queues are removed, so every entry left in queuedFor_ has a step waiting.
    if (mine->second.empty()) queuedFor_.erase(mine);
    --queuedCount_;
    return step;
  }
  if (!queued_.empty()) {
    --queuedCount_;
    return take(queued_, "");
  }
  return take(steps_, then_);
}

bool Scenario::queue(const std::vector<std::string> &steps, const std::string &uuid) {
  // The count never exceeds kMaxQueued, so this subtraction cannot wrap.
  if (steps.size() > kMaxQueued - queuedCount_) return false;
  for (const std::string &step : steps)
    if (!valid(step)) return false;
  std::deque<std::string> &q = uuid.empty() ? queued_ : queuedFor_[uuid];
  q.insert(q.end(), steps.begin(), steps.end());
  queuedCount_ += steps.size();
  // operator[] creates an entry even when no steps are given; it is dropped again here.
  if (q.empty()) queuedFor_.erase(uuid);
  return true;
}

void Scenario::clearQueued() {
  queued_.clear();
  queuedFor_.clear();
  queuedCount_ = 0;
}

bool Scenario::valid(const std::string &step) {
  std::string s = step;
  int delayMs = 0;
  if (!stripSlow(s, delayMs) || delayMs < 0 || delayMs > kMaxSlowMs) return false;
  // Sizes a hand-queued step may ask for (the command line trusts its user).
  if (s.rfind("huge:", 0) == 0 || s.rfind("nest:", 0) == 0) {
    char *end = nullptr;
    long long n = std::strtoll(s.c_str() + 5, &end, 10);
    // Caps a queued size at 64 MiB of padding or brackets.
    if (end == s.c_str() + 5 || n < 0 || n > (64ll << 20)) return false;
  }
  Answer a;
  // The scratch counter keeps validation from using up registration numbers, and method "?" makes
  // "auto" build nothing.
  int registered = 0;
  return build(s, "", "?", registered, a);
}

bool Scenario::answer(std::string step, const std::string &uuid, const std::string &method,
                      Answer &a) {
  if (!build(std::move(step), uuid, method, registered_, a)) return false;
  // The hand-set delay applies only to steps that build successfully.
  a.delayMs += slowMs_;
  return true;
}

bool Scenario::build(std::string step, const std::string &uuid, const std::string &method,
                     int &registered, Answer &a) {
  if (!stripSlow(step, a.delayMs)) return false;
  auto arg = [&](size_t prefix) { return step.substr(prefix); };
  if (step == "auto") {
    if (method == "Inform0") {
      char id[32];
      // The counter is shared by all devices: the third Inform0 answered by "auto" gets
      // "REG-0003".
      std::snprintf(id, sizeof id, "REG-%04d", ++registered);
      a.body = envelope(uuid, "\"Code\": 0, \"RegID\": " + jsonQuote(id));
    }
  } else if (step.rfind("register:", 0) == 0) {
    a.body = envelope(uuid, "\"Code\": 0, \"RegID\": " + jsonQuote(arg(9)));
  } else if (step.rfind("code:", 0) == 0) {
    a.body = envelope(uuid, "\"Code\": " + std::to_string(std::atoi(arg(5).c_str())));
  } else if (step == "empty") {
  } else if (step.rfind("status:", 0) == 0) {
    a.status = std::atoi(arg(7).c_str());
  } else if (step.rfind("get:", 0) == 0 || step.rfind("get3:", 0) == 0) {
    // The fourth character is '3' for "get3:" and ':' for "get:".
    bool three = step[3] == '3';
    std::string rest = arg(three ? 5 : 4);
    // The last colon separates the ID, so the path may hold colons: "get:A:B:7" gives path "A:B"
    // and ID 7.
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    std::string get =
        "\"RPCMethod\": \"Get\", \"ObjectPath\": " + jsonQuote(rest.substr(0, colon)) +
        ", \"ID\": " + std::to_string(std::atoi(rest.substr(colon + 1).c_str()));
    // get3 puts the Get request in a third array element after the code object.
    a.body = three ? "[ " + jsonQuote(uuid) + ", { \"Code\": 0 }, { " + get + " } ]"
                   : envelope(uuid, "\"Code\": 0, " + get);
  } else if (step.rfind("raw:", 0) == 0) {
    a.body = arg(4);
  } else if (step.rfind("huge:", 0) == 0) {
    size_t n = std::strtoul(arg(5).c_str(), nullptr, 10);
    a.body =
        "[ " + jsonQuote(uuid) + ", { \"Code\": 0, \"Pad\": \"" + std::string(n, 'x') + "\" } ]";
  } else if (step.rfind("nest:", 0) == 0) {
    int depth = std::atoi(arg(5).c_str());
    a.body =
        std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
  } else {
    return false;
  }
  return true;
}

SpeedAnswer Scenario::speedAnswer(const std::string &step, const std::string &here,
                                  const std::string &second) {
  SpeedAnswer a;
  std::string s = step;
  (void)stripSlow(s, a.delayMs);
  if (s == "ok") {
  } else if (s == "301" || s == "302") {
    a.status = std::atoi(s.c_str());
    a.location = here;
  } else if (s == "301:second" || s == "302:second") {
    a.status = std::atoi(s.c_str());
    a.location = second;
  } else if (s.rfind("loc:", 0) == 0) {
    size_t colon = s.find(':', 4);
    a.status = std::atoi(s.substr(4).c_str());
    a.location = colon == std::string::npos ? "" : s.substr(colon + 1);
  } else if (s.rfind("status:", 0) == 0) {
    a.status = std::atoi(s.substr(7).c_str());
  } else {
    // Any unrecognized speed step answers 500.
    a.status = 500;
  }
  return a;
}

}  // namespace qsim
