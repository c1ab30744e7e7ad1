// qorbe_sim: a management server for qorbe_agent on the development host.
//
// It listens on a primary and a backup port of the loopback, takes every
// POST the agent makes (Inform0, periodic informs, GetResponses, results),
// answers each with the next step of its scenario, and records what arrived:
// a readable log on standard output and, with --record, one JSON line per
// message for tools and tests.  Beside them it plays the speed-test server,
// and it serves a live dashboard of the devices it has heard from.
// See README.md for the scenario steps and the dashboard's API.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "dashboard.h"
#include "options.h"
#include "ports.h"
#include "sim.h"

namespace {

std::atomic<bool> gStop{false};
void onSignal(int) { gStop = true; }

}  // namespace

int main(int argc, char **argv) {
  qsim::Options opt;
  switch (qsim::parseArgs(argc, argv, opt)) {
    case qsim::Parsed::kHelp:
      std::fputs(qsim::kUsage, stdout);
      return 0;
    case qsim::Parsed::kError:
      std::fputs(qsim::kUsage, stderr);
      return 2;
    case qsim::Parsed::kRun:
      break;
  }
  qsim::Sim sim(opt);
  if (!opt.record.empty() && !sim.record.open(opt.record)) {
    std::fprintf(stderr, "%s: %s\n", opt.record.c_str(), std::strerror(errno));
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  qsim::Ports ports(sim);
  sim.ports = &ports;
  std::unique_ptr<qsim::Dashboard> dashboard;
  if (opt.dashboardPort > 0) dashboard = std::make_unique<qsim::Dashboard>(sim);
  if (!ports.start() || (dashboard && !dashboard->start())) return 1;
  std::fflush(stdout);
  if (!opt.ready.empty()) {
    FILE *f = std::fopen(opt.ready.c_str(), "we");
    if (f) std::fclose(f);
  }
  while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (dashboard) dashboard->stop();
  ports.stop();
  std::printf("qorbe_sim: %d messages\n", sim.record.count());
  return 0;
}
