/*
 * Reads the fault options and produces the answers of the fault steps. option fills the primary
 * and backup steps and stepFor picks one by server name. faultAnswer builds the status and body,
 * and faultRespond must then be given that answer to send it; for cut and hang it uses a content
 * provider that stops before the announced length.
 */
#include "faults.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "message.h"
#include "scenario.h"

namespace qsim {

bool Faults::option(const std::string &name, const std::string &value) {
  if (name == "--hang-ms") {
    char *end = nullptr;
    long ms = std::strtol(value.c_str(), &end, 10);
    // Accepts 0 to 3600000 ms; trailing characters such as "10s" are rejected.
    if (end == value.c_str() || *end || ms < 0 || ms > 3600000) return false;
    hangMs = static_cast<int>(ms);
    return true;
  }
  size_t eq = value.find('=');
  // The value must be PORT=STEP with a non-empty step; "both=cut" sets both ports, and the step
  // itself is not checked here.
  if (eq == std::string::npos || eq + 1 == value.size()) return false;
  std::string port = value.substr(0, eq), step = value.substr(eq + 1);
  if (port != "primary" && port != "backup" && port != "both") return false;
  if (port != "backup") primary = step;
  if (port != "primary") backup = step;
  return true;
}

const std::string &Faults::stepFor(const std::string &server) const {
  static const std::string none;
  return server == "primary" ? primary : server == "backup" ? backup : none;
}

bool faultAnswer(const std::string &step, const std::string &uuid, Answer &a) {
  if (step.rfind("html:", 0) == 0) {
    char *end = nullptr;
    long status = std::strtol(step.c_str() + 5, &end, 10);
    // "html:503" gives status 503; anything outside 100 to 999 or with trailing text is refused.
    if (end == step.c_str() + 5 || *end || status < 100 || status > 999) return false;
    a.status = static_cast<int>(status);
    a.body = "<html><head><title>" + std::to_string(status) + "</title></head><body><h1>" +
             std::to_string(status) + " Service Unavailable</h1></body></html>\n";
    return true;
  }
  if (step == "cut") {
    // A well-formed reply with Code 0, so halving it by cut leaves invalid JSON.
    a.body = "[ " + jsonQuote(uuid) + ", { \"Code\": 0 } ]";
    return true;
  }
  // The answer is left as it is; the delay happens in faultRespond.
  if (step == "hang") return true;
  return false;
}

bool faultRespond(const std::string &step, const Answer &a, int hangMs, httplib::Response &res) {
  if (step.rfind("html:", 0) == 0) {
    res.status = a.status;
    res.set_content(a.body, "text/html");
    return true;
  }
  if (step != "cut" && step != "hang") return false;
  // The sleep blocks the thread serving this request for the whole delay.
  if (step == "hang") std::this_thread::sleep_for(std::chrono::milliseconds(hangMs));
  // The whole length announced, part of it sent, then the provider fails and
  // the connection is closed under the client.
  std::string body = a.body.empty() ? std::string("[]") : a.body;
  // A 20-byte body sends 10 bytes when cut; hang sends none of its announced length, which is 2
  // when the body was empty.
  size_t sent = step == "cut" ? body.size() / 2 : 0;
  res.status = 200;
  res.set_content_provider(body.size(), "application/json",
                           [body, sent](size_t offset, size_t, httplib::DataSink &sink) {
                             if (offset < sent)
                               return sink.write(body.data() + offset, sent - offset);
                             return false;
                           });
  return true;
}

}  // namespace qsim
