// The management ports (primary and backup): every POST the agent makes is
// answered with the next step of the scenario and recorded.
#pragma once

#include <httplib.h>

#include "sim.h"

namespace qsim {

void serveManagement(Sim &sim, const char *server, int port, const httplib::Request &req,
                     httplib::Response &res);

}  // namespace qsim
