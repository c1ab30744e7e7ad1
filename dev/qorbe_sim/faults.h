// Faults of a management port: a port set to a fault step answers every
// message with it, whatever the scenario says, and the scenario moves on
// only with the other port's messages.  Beside the scenario's own steps,
// three answers a failing server gives:
//   html:N  status N with a small HTML page (a proxy's or a server's error page)
//   cut     a complete reply announced, half of it sent, the connection closed
//   hang    nothing for --hang-ms milliseconds (default 10000), then the
//           connection closed: longer than the client waits
#pragma once

#include <httplib.h>

#include <string>

namespace qsim {

struct Answer;

struct Faults {
  std::string primary, backup;  // the step answering every message; empty: the scenario's
  int hangMs = 10000;

  // Takes "--fault primary|backup|both=STEP" or "--hang-ms MS"; false for a
  // value it cannot take.
  bool option(const std::string &name, const std::string &value);

  // The fault step of the management server named `server`, empty for none.
  const std::string &stepFor(const std::string &server) const;
};

// The answer of a fault step (html:N, cut, hang) to a message from device
// `uuid`; false for any other step.
bool faultAnswer(const std::string &step, const std::string &uuid, Answer &a);

// Sends a cut or hung answer, `a` being what faultAnswer made of it; false
// (nothing done) for any other step.
bool faultRespond(const std::string &step, const Answer &a, int hangMs, httplib::Response &res);

}  // namespace qsim
