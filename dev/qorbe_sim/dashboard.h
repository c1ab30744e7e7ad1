// The dashboard's port: the page and its assets, the JSON API the page
// reads (state, devices, exchanges, the record), an event stream of
// server-sent events, and the controls that change the next answers.
// README.md documents the API for scripts.
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <thread>

#include "sim.h"

namespace qsim {

class Dashboard {
 public:
  // Beyond these many open event streams, further ones are refused (503).
  static constexpr int kMaxStreams = 16;

  explicit Dashboard(Sim &sim);
  ~Dashboard() { stop(); }
  Dashboard(const Dashboard &) = delete;
  Dashboard &operator=(const Dashboard &) = delete;

  // Listens on the dashboard's address; false (said on standard error) when
  // it cannot.
  bool start();
  // Ends the event streams, then the server.
  void stop();

 private:
  void routes();

  Sim &sim_;
  httplib::Server server_;
  std::thread thread_;
  std::atomic<int> streams_{0};
};

}  // namespace qsim
