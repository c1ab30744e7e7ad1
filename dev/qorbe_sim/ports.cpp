/*
 * Owns the simulator's five listeners, each described once from the options. open builds a
 * listener's server, routes POST and GET by role, binds, and starts a thread on listen_after_bind;
 * close stops the server and joins that thread. start, stop, refuse and json all hold mu_, so the
 * dashboard can close or reopen a management port while the table is read.
 */
#include "ports.h"

#include <cstdio>

#include "management.h"
#include "sim.h"
#include "speed_server.h"

namespace qsim {

std::unique_ptr<httplib::Server> makeServer(bool tls, const std::string &cert,
                                            const std::string &key) {
  // With TLS the result is an httplib::SSLServer, which is a kind of httplib::Server.
  if (!tls) return std::make_unique<httplib::Server>();
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  // is_valid is false when the certificate or key cannot be loaded.
  if (server->is_valid()) return server;
  std::fprintf(stderr, "qorbe_sim: cannot use certificate %s with key %s\n", cert.c_str(),
               key.c_str());
#else
  std::fputs("qorbe_sim: built without TLS (no OpenSSL)\n", stderr);
#endif
  return nullptr;
}

// The two management ports use TLS whenever a certificate is given, the others only with speedTls.
// Only the second address listens on secondHost, and it is never refused at start.
Ports::Ports(Sim &sim)
    : sim_(sim),
      listeners_{{"primary",
                  sim.opt.host,
                  sim.opt.port,
                  Role::kManagement,
                  !sim.opt.tlsCert.empty(),
                  sim.opt.refusePrimary,
                  nullptr,
                  {}},
                 {"backup",
                  sim.opt.host,
                  sim.opt.backupPort,
                  Role::kManagement,
                  !sim.opt.tlsCert.empty(),
                  sim.opt.refuseBackup,
                  nullptr,
                  {}},
                 {"speed-primary",
                  sim.opt.host,
                  sim.opt.speedPort,
                  Role::kSpeed,
                  sim.opt.speedTls,
                  sim.opt.speedRefusePrimary,
                  nullptr,
                  {}},
                 {"speed-backup",
                  sim.opt.host,
                  sim.opt.speedBackupPort,
                  Role::kSpeed,
                  sim.opt.speedTls,
                  sim.opt.speedRefuseBackup,
                  nullptr,
                  {}},
                 {"second",
                  sim.opt.secondHost,
                  sim.opt.secondPort,
                  Role::kContent,
                  sim.opt.speedTls,
                  false,
                  nullptr,
                  {}}} {}

bool Ports::start() {
  std::lock_guard lock(mu_);
  // Stops at the first failure; ports opened before it stay open until stop or the destructor
  // closes them.
  for (Listener &l : listeners_)
    if (!l.refused && !open(l)) return false;
  std::fflush(stdout);
  return true;
}

void Ports::stop() {
  std::lock_guard lock(mu_);
  for (Listener &l : listeners_) close(l);
}

bool Ports::open(Listener &l) {
  if (!(l.server = makeServer(l.tls, sim_.opt.tlsCert, sim_.opt.tlsKey))) return false;
  Sim &sim = sim_;
  // Handlers copy the name and port instead of referring to the Listener; name points at a string
  // literal, so it outlives every server.
  const char *name = l.name;
  int port = l.port;
  if (l.role == Role::kManagement) {
    l.server->Post(".*", [&sim, name, port](const httplib::Request &req, httplib::Response &res) {
      serveManagement(sim, name, port, req, res);
    });
  } else {
    // The second address gets only GET: it serves downloads but answers no speed request.
    if (l.role == Role::kSpeed)
      l.server->Post(".*", [&sim, name, port](const httplib::Request &req, httplib::Response &res) {
        serveSpeedRequest(sim, name, port, req, res);
      });
    l.server->Get(".*", [&sim, name, port](const httplib::Request &req, httplib::Response &res) {
      serveDownload(sim, name, port, req, res);
    });
  }
  if (!l.server->bind_to_port(l.host, l.port)) {
    std::fprintf(stderr, "qorbe_sim: cannot listen on %s:%d\n", l.host.c_str(), l.port);
    // With server reset to null, a later close of this listener does nothing.
    l.server.reset();
    return false;
  }
  std::printf("qorbe_sim: %s server on %s://%s:%d/\n", l.name, l.tls ? "https" : "http",
              l.host.c_str(), l.port);
  httplib::Server *server = l.server.get();
  // The thread holds a raw pointer; close joins the thread before resetting the server.
  l.thread = std::thread([server] { server->listen_after_bind(); });
  return true;
}

void Ports::close(Listener &l) {
  if (!l.server) return;
  l.server->stop();
  if (l.thread.joinable()) l.thread.join();
  l.server.reset();
}

bool Ports::refuse(const std::string &name, bool refused, std::string &error) {
  std::lock_guard lock(mu_);
  for (Listener &l : listeners_) {
    if (name != l.name || l.role != Role::kManagement) continue;
    // Asking for the current state changes nothing and succeeds.
    if (refused == l.refused) return true;
    if (refused) {
      close(l);
    } else if (!open(l)) {
      error = "cannot listen on " + l.host + ":" + std::to_string(l.port);
      return false;
    }
    std::fflush(stdout);
    l.refused = refused;
    return true;
  }
  // Reached for any name other than primary or backup, the speed ports included.
  error = "no management port named " + name;
  return false;
}

json_object *Ports::json() {
  std::lock_guard lock(mu_);
  // The caller owns the returned array.
  json_object *out = json_object_new_array();
  for (Listener &l : listeners_) {
    json_object *o = json_object_new_object();
    json_object_object_add(o, "name", json_object_new_string(l.name));
    json_object_object_add(o, "host", json_object_new_string(l.host.c_str()));
    json_object_object_add(o, "port", json_object_new_int(l.port));
    json_object_object_add(o, "scheme", json_object_new_string(l.tls ? "https" : "http"));
    json_object_object_add(o, "refused", json_object_new_boolean(l.refused));
    json_object_array_add(out, o);
  }
  return out;
}

}  // namespace qsim
