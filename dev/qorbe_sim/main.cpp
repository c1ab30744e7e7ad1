// qorbe_sim: a management server for qorbe_agent on the development host.
//
// It listens on a primary and a backup port of the loopback, takes every
// POST the agent makes (Inform0, periodic informs, GetResponses, results),
// answers each with the next step of its scenario, and records what arrived:
// a readable log on standard output and, with --record, one JSON line per
// message for tools and tests.  Beside them it plays the speed-test server.
// See README.md for the scenario steps.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "management.h"
#include "options.h"
#include "sim.h"
#include "speed_server.h"

namespace {

std::atomic<bool> gStop{false};
void onSignal(int) { gStop = true; }

enum class Role { kManagement, kSpeed, kContent };

struct Listener {
  const char *name;
  int port;
  bool refused;
  Role role;
  std::string host;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
};

// A plain server, or an HTTPS one with the certificate and key of the
// options; nothing when the build has no TLS or the files do not load.
std::unique_ptr<httplib::Server> makeServer(const qsim::Options &opt, bool tls) {
  if (!tls) return std::make_unique<httplib::Server>();
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  auto server = std::make_unique<httplib::SSLServer>(opt.tlsCert.c_str(), opt.tlsKey.c_str());
  if (server->is_valid()) return server;
  std::fprintf(stderr, "qorbe_sim: cannot use certificate %s with key %s\n", opt.tlsCert.c_str(),
               opt.tlsKey.c_str());
#else
  std::fputs("qorbe_sim: built without TLS (no OpenSSL)\n", stderr);
#endif
  return nullptr;
}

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

  Listener listeners[] = {
      {"primary", opt.port, opt.refusePrimary, Role::kManagement, opt.host, {}, {}},
      {"backup", opt.backupPort, opt.refuseBackup, Role::kManagement, opt.host, {}, {}},
      {"speed-primary", opt.speedPort, opt.speedRefusePrimary, Role::kSpeed, opt.host, {}, {}},
      {"speed-backup", opt.speedBackupPort, opt.speedRefuseBackup, Role::kSpeed, opt.host, {}, {}},
      {"second", opt.secondPort, false, Role::kContent, opt.secondHost, {}, {}}};
  for (Listener &l : listeners) {
    if (l.refused) continue;
    bool tls = l.role == Role::kManagement ? !opt.tlsCert.empty() : opt.speedTls;
    if (!(l.server = makeServer(opt, tls))) return 1;
    const char *name = l.name;
    int port = l.port;
    if (l.role == Role::kManagement) {
      l.server->Post(".*", [&sim, name, port](const httplib::Request &req, httplib::Response &res) {
        qsim::serveManagement(sim, name, port, req, res);
      });
    } else {
      if (l.role == Role::kSpeed)
        l.server->Post(".*",
                       [&sim, name, port](const httplib::Request &req, httplib::Response &res) {
                         qsim::serveSpeedRequest(sim, name, port, req, res);
                       });
      l.server->Get(".*", [&sim, name, port](const httplib::Request &req, httplib::Response &res) {
        qsim::serveDownload(sim, name, port, req, res);
      });
    }
    if (!l.server->bind_to_port(l.host, l.port)) {
      std::fprintf(stderr, "qorbe_sim: cannot listen on %s:%d\n", l.host.c_str(), l.port);
      return 1;
    }
    std::printf("qorbe_sim: %s server on %s://%s:%d/\n", l.name, tls ? "https" : "http",
                l.host.c_str(), l.port);
  }
  std::fflush(stdout);
  for (Listener &l : listeners)
    if (!l.refused) l.thread = std::thread([&l] { l.server->listen_after_bind(); });
  if (!opt.ready.empty()) {
    FILE *f = std::fopen(opt.ready.c_str(), "we");
    if (f) std::fclose(f);
  }
  while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (Listener &l : listeners) {
    if (l.refused) continue;
    l.server->stop();
    l.thread.join();
  }
  std::printf("qorbe_sim: %d messages\n", sim.record.count());
  return 0;
}
