// The speed-test server: the speed request (where should the device
// download from?) and the download content, paced.
#pragma once

#include <httplib.h>

#include "sim.h"

namespace qsim {

void serveSpeedRequest(Sim &sim, const char *server, int port, const httplib::Request &req,
                       httplib::Response &res);

// opt.size bytes, byte ranges welcome, at the pace.
void serveDownload(Sim &sim, const char *server, int port, const httplib::Request &req,
                   httplib::Response &res);

}  // namespace qsim
