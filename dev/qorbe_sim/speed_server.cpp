/*
 * Serves the speed-test endpoints. A speed request takes the next speed step and answers with its
 * status, plus a Location that points at the download path on this server or on the second
 * address. A download is recorded and then streamed as opt.size filler bytes, paced by the shared
 * Pacer. In both cases, the step is taken and the exchange recorded under the simulator's lock,
 * and the response is finished after the lock is released.
 */
#include "speed_server.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qsim {

void serveSpeedRequest(Sim &sim, const char *server, int port, const httplib::Request &req,
                       httplib::Response &res) {
  const Options &o = sim.opt;
  // The download path carries the request's last path element (the digest).
  std::string tail = req.path.substr(req.path.rfind('/') + 1);
  std::string scheme = o.speedTls ? "https://" : "http://";
  std::string here = scheme + o.host + ":" + std::to_string(port) + "/download/" + tail;
  std::string second =
      scheme + o.secondHost + ":" + std::to_string(o.secondPort) + "/download/" + tail;
  Exchange e = arrival(server, port, req.path, "SpeedRequest", req.body);
  SpeedAnswer a;
  {
    std::lock_guard lock(sim.lock);
    e.step = sim.scenario.nextSpeedStep();
    a = Scenario::speedAnswer(e.step, here, second);
    e.status = a.status;
    e.answer = a.location.empty() ? "" : "Location: " + a.location;
    sim.record.add(e, e.answer);
    sim.note(e);
  }
  // The delay runs outside the lock, so a slow answer does not hold up other requests.
  if (a.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delayMs));
  res.status = a.status;
  if (!a.location.empty()) res.set_header("Location", a.location);
}

void serveDownload(Sim &sim, const char *server, int port, const httplib::Request &req,
                   httplib::Response &res) {
  Exchange e = arrival(server, port, req.path, "Download", req.get_header_value("Range"));
  e.step = "content";
  // The recorded status is 206 only when a Range header arrived.
  e.status = e.body.empty() ? 200 : 206;
  std::string shown = std::to_string(sim.opt.size) + " bytes";
  if (sim.opt.rate > 0)
    shown += " at " + std::to_string(static_cast<long long>(sim.opt.rate)) + " bit/s";
  {
    std::lock_guard lock(sim.lock);
    sim.record.add(e, shown);
    sim.note(e);
  }
  res.set_header("Accept-Ranges", "bytes");
  Pacer *pacer = &sim.pacer;
  res.set_content_provider(static_cast<size_t>(sim.opt.size), "application/octet-stream",
                           [pacer](size_t, size_t length, httplib::DataSink &sink) {
                             // A single static 256 KiB filler block is shared by every call, and
                             // each call writes as many bytes as the pacer allows, after take()
                             // has paced them.
                             static const std::string block(256u << 10, 'q');
                             size_t n = std::min(length, pacer->chunk());
                             pacer->take(n);
                             return sink.write(block.data(), n);
                           });
}

}  // namespace qsim
