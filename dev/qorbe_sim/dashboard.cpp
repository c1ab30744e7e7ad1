/*
 * Runs the simulator's HTTP dashboard: a JSON API over the shared Sim, a server-sent event stream
 * and the bundled page, served by httplib on a thread of its own. Readers take sim.lock while they
 * turn history, devices and scenario into JSON. Controls change the scenario or ports, then call
 * controlsChanged, which the event streams notice through sim.changed and the controls count. When
 * building the simulator's settings, the ports' lock is taken before sim.lock, never inside it.
 * stop() wakes waiting streams before the server is stopped and its thread joined.
 */
#include "dashboard.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets.h"
#include "json.h"
#include "ports.h"

namespace qsim {
namespace {

// Page sizes for the exchange lists: a missing or bad limit gives kDefaultLimit, and kMaxLimit is
// the largest accepted.
constexpr size_t kDefaultLimit = 100;
constexpr size_t kMaxLimit = 1000;
// Exchanges one write of an event stream carries at most.
constexpr size_t kEventsPerWrite = 200;

// Takes ownership of o and releases it once its text is copied into the response, so callers must
// not use o afterwards.
void reply(httplib::Response &res, json_object *o, int status = 200) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(text(o), "application/json");
  json_object_put(o);
}

void fail(httplib::Response &res, int status, const std::string &why) {
  json_object *o = json_object_new_object();
  json_object_object_add(o, "error", json_object_new_string(why.c_str()));
  reply(res, o, status);
}

// Copies at most `most` entries, from the front of the list. For example, a scenario with 120
// steps lists only its first 50, while stepsLeft still reports 120.
json_object *strings(const std::deque<std::string> &list, size_t most = SIZE_MAX) {
  json_object *a = json_object_new_array();
  for (size_t i = 0; i < list.size() && i < most; ++i)
    json_object_array_add(a, json_object_new_string(list[i].c_str()));
  return a;
}

json_object *exchangeSummary(const Exchange &e) {
  json_object *o = json_object_new_object();
  json_object_object_add(o, "seq", json_object_new_int(e.seq));
  json_object_object_add(o, "time", timeJson(e.time));
  json_object_object_add(o, "uuid", json_object_new_string(e.uuid.c_str()));
  json_object_object_add(o, "server", json_object_new_string(e.server.c_str()));
  json_object_object_add(o, "port", json_object_new_int(e.port));
  json_object_object_add(o, "kind", json_object_new_string(e.kind.c_str()));
  json_object_object_add(o, "method", json_object_new_string(e.method.c_str()));
  json_object_object_add(o, "path", json_object_new_string(e.path.c_str()));
  json_object_object_add(o, "step", json_object_new_string(e.step.c_str()));
  json_object_object_add(o, "status", json_object_new_int(e.status));
  return o;
}

// The pointers come from sim.history, so callers hold sim.lock while this runs.
json_object *exchangeList(const std::vector<const Exchange *> &list) {
  json_object *a = json_object_new_array();
  for (const Exchange *e : list) json_object_array_add(a, exchangeSummary(*e));
  return a;
}

// A query parameter as a number within [0, most], else `fallback`.
long number(const httplib::Request &req, const char *name, long fallback, long most) {
  if (!req.has_param(name)) return fallback;
  std::string v = req.get_param_value(name);
  char *end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  return end == v.c_str() || *end || n < 0 || n > most ? fallback : n;
}

// Any address starting with "127." counts, as does "::1" written without brackets.
bool loopback(const std::string &host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace

// The pool size allows kMaxStreams long-lived stream workers plus 8 more; routes are registered
// before start() may be called.
Dashboard::Dashboard(Sim &sim) : sim_(sim) {
  // Each open event stream holds a worker: room for the streams and for the
  // page's own requests beside them.
  server_.new_task_queue = [] { return new httplib::ThreadPool(kMaxStreams + 8); };
  routes();
}

// Binding here, on the caller's thread, lets a busy port be reported and return false before any
// thread exists; listen_after_bind then blocks on the new thread until stop().
bool Dashboard::start() {
  const Options &o = sim_.opt;
  if (!server_.bind_to_port(o.dashboardHost, o.dashboardPort)) {
    std::fprintf(stderr, "qorbe_sim: cannot listen on %s:%d\n", o.dashboardHost.c_str(),
                 o.dashboardPort);
    return false;
  }
  std::printf("qorbe_sim: dashboard on http://%s:%d/\n", o.dashboardHost.c_str(), o.dashboardPort);
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  return true;
}

void Dashboard::stop() {
  {
    // Setting stopping and notifying under the lock wakes every stream provider waiting on
    // sim.changed, so each returns false at once instead of after its 15-second wait;
    // server_.stop() then has no stream holding a worker.
    std::lock_guard lock(sim_.lock);
    sim_.stopping = true;
    sim_.changed.notify_all();
  }
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

// The simulator's settings and counts.  Takes the ports' lock before, never
// inside, the simulator's: a port being closed waits for its handlers, which
// take the simulator's lock.
static json_object *simulatorJson(Sim &sim) {
  json_object *o = json_object_new_object();
  json_object_object_add(o, "ports", sim.ports ? sim.ports->json() : json_object_new_array());
  std::lock_guard lock(sim.lock);
  const Scenario &s = sim.scenario;
  json_object *scenario = json_object_new_object();
  // Both step lists are capped at 50 entries to keep the reply small; stepsLeft and the full
  // queued lists are not capped.
  json_object_object_add(scenario, "steps", strings(s.steps(), 50));
  json_object_object_add(scenario, "stepsLeft", json_object_new_int64(s.steps().size()));
  json_object_object_add(scenario, "then", json_object_new_string(s.then().c_str()));
  json_object_object_add(scenario, "queued", strings(s.queued()));
  json_object *queuedFor = json_object_new_object();
  for (const auto &[uuid, steps] : s.queuedFor())
    json_object_object_add(queuedFor, uuid.c_str(), strings(steps));
  json_object_object_add(scenario, "queuedFor", queuedFor);
  json_object_object_add(scenario, "slowMs", json_object_new_int(s.slowMs()));
  json_object_object_add(scenario, "speedSteps", strings(s.speedSteps(), 50));
  json_object_object_add(scenario, "speedThen", json_object_new_string(s.speedThen().c_str()));
  json_object_object_add(o, "scenario", scenario);
  json_object_object_add(o, "rate", json_object_new_double(sim.opt.rate));
  json_object_object_add(o, "size", json_object_new_int64(static_cast<int64_t>(sim.opt.size)));
  json_object_object_add(o, "seq", json_object_new_int(sim.record.count()));
  json_object_object_add(o, "kept", json_object_new_int64(sim.history.all().size()));
  json_object_object_add(o, "dropped", json_object_new_int64(sim.history.dropped()));
  json_object_object_add(o, "devices", json_object_new_int64(sim.devices.all().size()));
  json_object_object_add(o, "untracked", json_object_new_int64(sim.devices.untracked()));
  json_object_object_add(o, "controls", json_object_new_int(sim.controls));
  return o;
}

void Dashboard::routes() {
  Sim &sim = sim_;
  // Only pages of our own address may read or drive the simulator: a Host
  // that names another (a rebound name) is refused, and the controls take
  // JSON only, which no other site's form can send without asking first.
  server_.set_pre_routing_handler([&sim](const httplib::Request &req, httplib::Response &res) {
    if (loopback(sim.opt.dashboardHost)) {
      std::string host = req.get_header_value("Host");
      std::string port = ":" + std::to_string(sim.opt.dashboardPort);
      if (host != "127.0.0.1" + port && host != "localhost" + port && host != "[::1]" + port &&
          host != sim.opt.dashboardHost + port) {
        fail(res, 403, "this dashboard answers only to its own address");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    // A prefix match, so "application/json; charset=utf-8" passes. DELETE is checked too, so
    // clearing the queue also needs this header.
    if ((req.method == "POST" || req.method == "DELETE") &&
        req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
      fail(res, 415, "controls take application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // simulatorJson takes its own locks, so the device list is built under a second, separate hold
  // of sim.lock and can be newer than the counts beside it.
  server_.Get("/api/state", [&sim](const httplib::Request &, httplib::Response &res) {
    json_object *o = json_object_new_object();
    json_object_object_add(o, "simulator", simulatorJson(sim));
    json_object *devices = json_object_new_array();
    {
      std::lock_guard lock(sim.lock);
      for (const Device *d : sim.devices.all())
        json_object_array_add(devices, Devices::summary(*d));
    }
    json_object_object_add(o, "devices", devices);
    reply(res, o);
  });

  server_.Get("/api/devices/([^/]+)", [&sim](const httplib::Request &req, httplib::Response &res) {
    // The lock stays held while the detail is built, because d points into sim.devices.
    std::lock_guard lock(sim.lock);
    const Device *d = sim.devices.find(req.matches[1]);
    if (!d) return fail(res, 404, "no such device");
    reply(res, Devices::detail(*d));
  });

  // Newest first, for one device or for all.
  auto exchanges = [&sim](const std::string &uuid, const httplib::Request &req,
                          httplib::Response &res) {
    // before defaults to 0 and limit to kDefaultLimit; both are passed to history.before, which
    // also sets `more`. An empty uuid, as used by /api/exchanges, asks for every device.
    long before = number(req, "before", 0, INT32_MAX);
    size_t limit = static_cast<size_t>(number(req, "limit", kDefaultLimit, kMaxLimit));
    bool more = false;
    json_object *o = json_object_new_object();
    std::lock_guard lock(sim.lock);
    json_object_object_add(
        o, "exchanges",
        exchangeList(sim.history.before(uuid, static_cast<int>(before), limit, more)));
    json_object_object_add(o, "more", json_object_new_boolean(more));
    reply(res, o);
  };
  server_.Get("/api/devices/([^/]+)/exchanges",
              [exchanges](const httplib::Request &req, httplib::Response &res) {
                exchanges(req.matches[1], req, res);
              });
  server_.Get(
      "/api/exchanges", [&sim, exchanges](const httplib::Request &req, httplib::Response &res) {
        // Without ?after the list is newest first, as for a device; with it, history.after gives
        // up to limit exchanges, oldest first.
        if (!req.has_param("after")) return exchanges("", req, res);
        // Oldest first after a number: how a script follows the simulator.
        long after = number(req, "after", 0, INT32_MAX);
        size_t limit = static_cast<size_t>(number(req, "limit", kDefaultLimit, kMaxLimit));
        json_object *o = json_object_new_object();
        std::lock_guard lock(sim.lock);
        json_object_object_add(o, "exchanges",
                               exchangeList(sim.history.after(static_cast<int>(after), limit)));
        reply(res, o);
      });
  server_.Get("/api/exchanges/([0-9]+)", [&sim](const httplib::Request &req,
                                                httplib::Response &res) {
    std::lock_guard lock(sim.lock);
    // The path's pattern allows digits only, so atoi sees no sign or other text.
    const Exchange *e = sim.history.find(std::atoi(std::string(req.matches[1]).c_str()));
    if (!e) return fail(res, 404, "no such exchange (or no longer kept)");
    json_object *o = exchangeSummary(*e);
    // Lengths are passed explicitly, so body and answer keep any embedded NUL bytes.
    json_object_object_add(
        o, "body", json_object_new_string_len(e->body.data(), static_cast<int>(e->body.size())));
    json_object_object_add(
        o, "answer",
        json_object_new_string_len(e->answer.data(), static_cast<int>(e->answer.size())));
    json_object_object_add(o, "cut", json_object_new_boolean(e->cut));
    reply(res, o);
  });

  // The kept exchanges as the lines of the record (--record's format).
  server_.Get("/api/record", [&sim](const httplib::Request &, httplib::Response &res) {
    std::string out;
    {
      std::lock_guard lock(sim.lock);
      // The whole record is built under the lock, then sent after the lock is released.
      for (const Exchange &e : sim.history.all()) out += recordLine(e) + "\n";
    }
    res.set_header("Content-Disposition", "attachment; filename=\"qorbe_sim-record.jsonl\"");
    res.set_content(out, "application/x-ndjson");
  });

  // Server-sent events: "exchange" for each new exchange (with the summary
  // of its device), "simulator" when a control changed something.  With
  // ?since=SEQ (or a Last-Event-ID) the stream starts after that exchange,
  // else with the next.
  server_.Get("/api/events", [this, &sim](const httplib::Request &req, httplib::Response &res) {
    // The count is raised before it is checked, so two requests at once cannot both slip past the
    // limit. A refused stream undoes its own increment; an accepted one is decremented by the
    // releaser when its stream ends.
    if (++streams_ > kMaxStreams) {
      --streams_;
      return fail(res, 503, "too many event streams");
    }
    int last = 0, controls = 0;
    {
      std::lock_guard lock(sim.lock);
      // A browser that reconnects says where it was.
      std::string resume = req.get_header_value("Last-Event-ID");
      char *end = nullptr;
      long lastId = std::strtol(resume.c_str(), &end, 10);
      // A valid Last-Event-ID wins over ?since. For example, "42" makes the first exchange sent
      // the first one after seq 42. An empty or non-numeric header falls through to since, and
      // failing that, to record.count(), which sends only new exchanges.
      if (!resume.empty() && !*end && lastId >= 0 && lastId <= INT32_MAX)
        last = static_cast<int>(lastId);
      else if (req.has_param("since"))
        last = static_cast<int>(number(req, "since", 0, INT32_MAX));
      else
        last = sim.record.count();
      controls = sim.controls;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [&sim, last, controls](size_t, httplib::DataSink &sink) mutable {
          std::string out;
          bool simulator = false;
          {
            std::unique_lock lock(sim.lock);
            sim.changed.wait_for(lock, std::chrono::seconds(15), [&] {
              return sim.stopping || sim.history.lastSeq() > last || sim.controls != controls;
            });
            if (sim.stopping) return false;
            // At most kEventsPerWrite exchanges go out per call. With more pending, lastSeq stays
            // above last, so the next call's wait returns at once and sends the rest.
            for (const Exchange *e : sim.history.after(last, kEventsPerWrite)) {
              json_object *o = json_object_new_object();
              json_object_object_add(o, "exchange", exchangeSummary(*e));
              const Device *d = sim.devices.find(e->uuid);
              // An exchange whose device is not found carries a JSON null as its device.
              json_object_object_add(o, "device", d ? Devices::summary(*d) : nullptr);
              out +=
                  "id: " + std::to_string(e->seq) + "\nevent: exchange\ndata: " + text(o) + "\n\n";
              json_object_put(o);
              last = e->seq;
            }
            simulator = sim.controls != controls;
            controls = sim.controls;
          }
          // simulatorJson is called only after sim.lock is released, because it takes the ports'
          // lock before the simulator's.
          if (simulator) {
            json_object *o = simulatorJson(sim);
            out += "event: simulator\ndata: " + text(o) + "\n\n";
            json_object_put(o);
          }
          if (out.empty()) out = ": still here\n\n";
          return sink.write(out.data(), out.size());
        },
        [this](bool) { --streams_; });
  });

  // The controls.  Each answers with the simulator's settings.
  auto body = [](const httplib::Request &req) {
    // Invalid JSON yields a JsonPtr holding null, which the member lookups below receive.
    return JsonPtr(json_tokener_parse(req.body.c_str()));
  };
  // controlsChanged runs under the lock, but the reply is built after it is released, for the same
  // lock order as the stream.
  auto done = [&sim](httplib::Response &res) {
    {
      std::lock_guard lock(sim.lock);
      sim.controlsChanged();
    }
    reply(res, simulatorJson(sim));
  };
  server_.Post("/api/controls/refuse",
               [&sim, body, done](const httplib::Request &req, httplib::Response &res) {
                 JsonPtr in = body(req);
                 json_object *server = member(in.get(), "server", json_type_string);
                 json_object *refused = member(in.get(), "refused", json_type_boolean);
                 if (!server || !refused)
                   return fail(res, 400, "want {\"server\": NAME, \"refused\": BOOL}");
                 std::string error;
                 if (!sim.ports || !sim.ports->refuse(json_object_get_string(server),
                                                      json_object_get_boolean(refused), error))
                   return fail(res, 400, error);
                 done(res);
               });
  server_.Post("/api/controls/next", [&sim, body, done](const httplib::Request &req,
                                                        httplib::Response &res) {
    JsonPtr in = body(req);
    json_object *steps = member(in.get(), "steps", json_type_array);
    json_object *uuid = member(in.get(), "uuid", json_type_string);
    if (!steps) return fail(res, 400, "want {\"steps\": [STEP, ...], \"uuid\": UUID (optional)}");
    std::vector<std::string> list;
    // Every element is checked to be a string before anything is queued, so a bad list changes
    // nothing.
    for (size_t i = 0; i < json_object_array_length(steps); ++i) {
      json_object *s = json_object_array_get_idx(steps, i);
      if (!json_object_is_type(s, json_type_string)) return fail(res, 400, "steps are strings");
      list.push_back(json_object_get_string(s));
    }
    {
      std::lock_guard lock(sim.lock);
      // Without a uuid, an empty string is passed to queue.
      if (!sim.scenario.queue(list, uuid ? json_object_get_string(uuid) : ""))
        return fail(
            res, 400,
            "unknown step, or more than " + std::to_string(Scenario::kMaxQueued) + " queued");
    }
    done(res);
  });
  server_.Delete("/api/controls/next",
                 [&sim, done](const httplib::Request &, httplib::Response &res) {
                   {
                     std::lock_guard lock(sim.lock);
                     sim.scenario.clearQueued();
                   }
                   done(res);
                 });
  server_.Post("/api/controls/slow", [&sim, body, done](const httplib::Request &req,
                                                        httplib::Response &res) {
    JsonPtr in = body(req);
    json_object *ms = member(in.get(), "ms", json_type_int);
    // -1 stands for a missing or non-integer ms, so it fails the same range check as a negative
    // value.
    int64_t n = ms ? json_object_get_int64(ms) : -1;
    if (n < 0 || n > Scenario::kMaxSlowMs)
      return fail(res, 400, "want {\"ms\": 0.." + std::to_string(Scenario::kMaxSlowMs) + "}");
    {
      std::lock_guard lock(sim.lock);
      sim.scenario.setSlowMs(static_cast<int>(n));
    }
    done(res);
  });

  // The page and its assets; anything else under /api is unknown.
  server_.Get(".*", [](const httplib::Request &req, httplib::Response &res) {
    const Asset *a = findAsset(req.path);
    if (!a) return fail(res, 404, "nothing here");
    res.set_header("Cache-Control", "no-cache");
    res.set_content(a->data, a->size, a->type);
  });
}

}  // namespace qsim
