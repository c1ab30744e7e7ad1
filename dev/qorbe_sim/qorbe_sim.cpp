// qorbe_sim: a management server for qorbe_agent on the development host.
//
// It listens on a primary and a backup port of the loopback, takes every
// POST the agent makes (Inform0, periodic informs, GetResponses, results),
// answers each with the next step of its scenario, and records what arrived:
// a readable log on standard output and, with --record, one JSON line per
// message for tools and tests.  See README.md for the scenario steps.
#include <httplib.h>
#include <json-c/json.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *kUsage =
    "usage: qorbe_sim [--host ADDR] [--port N] [--backup-port N] [--refuse primary|backup]\n"
    "                 [--record FILE] [--ready FILE] [--then STEP] [STEP...]\n"
    "steps: auto | register:REGID | code:N | empty | status:N | get:PATH:ID | get3:PATH:ID\n"
    "       | raw:TEXT | huge:BYTES | nest:DEPTH | slow:MS:STEP\n";

struct Options {
  std::string host = "127.0.0.1";
  int port = 18080;
  int backupPort = 18081;
  bool refusePrimary = false, refuseBackup = false;
  std::string record, ready;
  std::deque<std::string> steps;
  std::string then = "auto";
};

std::mutex gLock;  // the scenario, the counters and the outputs
Options gOpt;
FILE *gRecord = nullptr;
int gSeq = 0;
int gRegistered = 0;

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string jsonQuote(const std::string &text) {
  json_object *s = json_object_new_string_len(text.data(), static_cast<int>(text.size()));
  std::string out = json_object_to_json_string_ext(s, JSON_C_TO_STRING_PLAIN);
  json_object_put(s);
  return out;
}

// What the message is, from its JSON: the method of element 1, or "Inform"
// for the one-element periodic inform.
void describe(const std::string &body, std::string &uuid, std::string &method) {
  uuid.clear();
  method = "?";
  json_object *msg = json_tokener_parse(body.c_str());
  if (!msg) return;
  if (json_object_is_type(msg, json_type_array)) {
    json_object *id = json_object_array_get_idx(msg, 0);
    if (id && json_object_is_type(id, json_type_string)) uuid = json_object_get_string(id);
    json_object *obj = json_object_array_get_idx(msg, 1);
    json_object *m = nullptr;
    if (json_object_array_length(msg) == 1)
      method = "Inform";
    else if (obj && json_object_object_get_ex(obj, "RPCMethod", &m))
      method = json_object_get_string(m);
  }
  json_object_put(msg);
}

struct Answer {
  int status = 200;
  std::string body;
  int delayMs = 0;
};

std::string envelope(const std::string &uuid, const std::string &members) {
  return "[ " + jsonQuote(uuid) + ", { " + members + " } ]";
}

bool answerFor(std::string step, const std::string &uuid, const std::string &method, Answer &a) {
  while (step.rfind("slow:", 0) == 0) {
    size_t colon = step.find(':', 5);
    if (colon == std::string::npos) return false;
    a.delayMs += std::atoi(step.substr(5, colon - 5).c_str());
    step = step.substr(colon + 1);
  }
  auto arg = [&](size_t prefix) { return step.substr(prefix); };
  if (step == "auto") {
    if (method == "Inform0") {
      char id[32];
      std::snprintf(id, sizeof id, "REG-%04d", ++gRegistered);
      a.body = envelope(uuid, "\"Code\": 0, \"RegID\": " + jsonQuote(id));
    }
  } else if (step.rfind("register:", 0) == 0) {
    a.body = envelope(uuid, "\"Code\": 0, \"RegID\": " + jsonQuote(arg(9)));
  } else if (step.rfind("code:", 0) == 0) {
    a.body = envelope(uuid, "\"Code\": " + std::to_string(std::atoi(arg(5).c_str())));
  } else if (step == "empty") {
  } else if (step.rfind("status:", 0) == 0) {
    a.status = std::atoi(arg(7).c_str());
  } else if (step.rfind("get:", 0) == 0 || step.rfind("get3:", 0) == 0) {
    bool three = step[3] == '3';
    std::string rest = arg(three ? 5 : 4);
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    std::string get = "\"RPCMethod\": \"Get\", \"ObjectPath\": " + jsonQuote(rest.substr(0, colon)) +
                      ", \"ID\": " + std::to_string(std::atoi(rest.substr(colon + 1).c_str()));
    a.body = three ? "[ " + jsonQuote(uuid) + ", { \"Code\": 0 }, { " + get + " } ]"
                   : envelope(uuid, "\"Code\": 0, " + get);
  } else if (step.rfind("raw:", 0) == 0) {
    a.body = arg(4);
  } else if (step.rfind("huge:", 0) == 0) {
    size_t n = std::strtoul(arg(5).c_str(), nullptr, 10);
    a.body = "[ " + jsonQuote(uuid) + ", { \"Code\": 0, \"Pad\": \"" + std::string(n, 'x') + "\" } ]";
  } else if (step.rfind("nest:", 0) == 0) {
    int depth = std::atoi(arg(5).c_str());
    a.body = std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
  } else {
    return false;
  }
  return true;
}

void handle(const char *server, int port, const httplib::Request &req, httplib::Response &res) {
  std::string uuid, method;
  describe(req.body, uuid, method);
  Answer a;
  std::string step;
  int seq;
  {
    std::lock_guard lock(gLock);
    seq = ++gSeq;
    if (!gOpt.steps.empty()) {
      step = gOpt.steps.front();
      gOpt.steps.pop_front();
    } else {
      step = gOpt.then;
    }
    if (!answerFor(step, uuid, method, a)) a.status = 500;
    double t = nowSeconds();
    time_t whole = static_cast<time_t>(t);
    struct tm tm {};
    localtime_r(&whole, &tm);
    std::printf("%02d:%02d:%02d.%03d #%d %s %s %s <- %s\n", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>((t - static_cast<double>(whole)) * 1000), seq, server,
                req.path.c_str(), method.c_str(), req.body.c_str());
    std::printf("             #%d %s -> %d %s%s\n", seq, step.c_str(), a.status,
                a.body.empty()       ? "(empty)"
                : a.body.size() > 300 ? (a.body.substr(0, 300) + "...").c_str()
                                      : a.body.c_str(),
                a.delayMs ? (" after " + std::to_string(a.delayMs) + " ms").c_str() : "");
    std::fflush(stdout);
    if (gRecord) {
      std::fprintf(gRecord,
                   "{\"seq\":%d,\"time\":%.3f,\"server\":\"%s\",\"port\":%d,\"path\":%s,"
                   "\"method\":%s,\"body\":%s,\"step\":%s,\"status\":%d}\n",
                   seq, t, server, port, jsonQuote(req.path).c_str(), jsonQuote(method).c_str(),
                   jsonQuote(req.body).c_str(), jsonQuote(step).c_str(), a.status);
      std::fflush(gRecord);
    }
  }
  if (a.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delayMs));
  res.status = a.status;
  if (!a.body.empty()) res.set_content(a.body, "application/json");
}

std::atomic<bool> gStop{false};
void onSignal(int) { gStop = true; }

bool parseArgs(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string &out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--host") {
      if (!value(o.host)) return false;
    } else if (a == "--port" || a == "--backup-port") {
      if (!value(v)) return false;
      (a == "--port" ? o.port : o.backupPort) = std::atoi(v.c_str());
    } else if (a == "--refuse") {
      if (!value(v) || (v != "primary" && v != "backup")) return false;
      (v == "primary" ? o.refusePrimary : o.refuseBackup) = true;
    } else if (a == "--record") {
      if (!value(o.record)) return false;
    } else if (a == "--ready") {
      if (!value(o.ready)) return false;
    } else if (a == "--then") {
      if (!value(o.then)) return false;
    } else if (a == "-h" || a == "--help" || a.rfind("-", 0) == 0) {
      return false;
    } else {
      o.steps.push_back(a);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (!parseArgs(argc, argv, gOpt)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!gOpt.record.empty() && !(gRecord = std::fopen(gOpt.record.c_str(), "a"))) {
    std::perror(gOpt.record.c_str());
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  struct Listener {
    const char *name;
    int port;
    bool refused;
    httplib::Server server;
    std::thread thread;
  };
  Listener listeners[2] = {{"primary", gOpt.port, gOpt.refusePrimary, {}, {}},
                           {"backup", gOpt.backupPort, gOpt.refuseBackup, {}, {}}};
  for (Listener &l : listeners) {
    if (l.refused) continue;
    const char *name = l.name;
    int port = l.port;
    l.server.Post(".*", [name, port](const httplib::Request &req, httplib::Response &res) {
      handle(name, port, req, res);
    });
    if (!l.server.bind_to_port(gOpt.host, l.port)) {
      std::fprintf(stderr, "qorbe_sim: cannot listen on %s:%d\n", gOpt.host.c_str(), l.port);
      return 1;
    }
    std::printf("qorbe_sim: %s server on http://%s:%d/\n", l.name, gOpt.host.c_str(), l.port);
  }
  std::fflush(stdout);
  for (Listener &l : listeners)
    if (!l.refused) l.thread = std::thread([&l] { l.server.listen_after_bind(); });
  if (!gOpt.ready.empty()) {
    FILE *f = std::fopen(gOpt.ready.c_str(), "w");
    if (f) std::fclose(f);
  }
  while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (Listener &l : listeners) {
    if (l.refused) continue;
    l.server.stop();
    l.thread.join();
  }
  std::printf("qorbe_sim: %d messages\n", gSeq);
  return 0;
}
