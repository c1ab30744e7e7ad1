// The simulator's listening ports: management primary and backup, speed
// primary and backup, and the second content address.  A port that is
// refused is closed (connection refused); the dashboard's controls close and
// reopen the management ports while the simulator runs.
#pragma once

#include <httplib.h>
#include <json-c/json.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qsim {

struct Sim;

class Ports {
 public:
  explicit Ports(Sim &sim);
  ~Ports() { stop(); }
  Ports(const Ports &) = delete;
  Ports &operator=(const Ports &) = delete;

  // Opens every port not refused; false (said on standard error) when one
  // cannot be opened.
  bool start();
  void stop();

  // Closes or reopens management port `name` (primary or backup).
  bool refuse(const std::string &name, bool refused, std::string &error);

  // [{name, host, port, scheme, refused}, ...]
  json_object *json();

 private:
  enum class Role { kManagement, kSpeed, kContent };
  struct Listener {
    const char *name;
    std::string host;
    int port;
    Role role;
    bool tls;
    bool refused;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
  };

  bool open(Listener &l);
  void close(Listener &l);

  Sim &sim_;
  std::mutex mu_;
  Listener listeners_[5];
};

// A plain server, or an HTTPS one with `cert` and `key`; nothing (said on
// standard error) when the build has no TLS or the files do not load.
std::unique_ptr<httplib::Server> makeServer(bool tls, const std::string &cert,
                                            const std::string &key);

}  // namespace qsim
