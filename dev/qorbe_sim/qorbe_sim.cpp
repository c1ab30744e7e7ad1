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

// Printed on standard error for any parse failure, -h and --help included, before main exits with
// 2.
const char *kUsage =
    "usage: qorbe_sim [--host ADDR] [--port N] [--backup-port N] [--refuse primary|backup]\n"
    "                 [--record FILE] [--ready FILE] [--then STEP] [STEP...]\n"
    "                 [--speed-port N] [--speed-backup-port N] [--second ADDR:PORT]\n"
    "                 [--speed-refuse primary|backup] [--speed SPEEDSTEP]... [--speed-then "
    "SPEEDSTEP]\n"
    "                 [--rate BITS] [--size BYTES]\n"
    "steps: auto | register:REGID | code:N | empty | status:N | get:PATH:ID | get3:PATH:ID\n"
    "       | raw:TEXT | huge:BYTES | nest:DEPTH | slow:MS:STEP\n"
    "speed steps: ok | 301 | 302 | 301:second | 302:second | loc:CODE:TEXT | status:N\n"
    "       | slow:MS:SPEEDSTEP\n";

// Filled once by parseArgs before any server thread starts; during the run steps and speedSteps
// are used as queues and popped under gLock.
struct Options {
  std::string host = "127.0.0.1";
  int port = 18080;
  int backupPort = 18081;
  bool refusePrimary = false, refuseBackup = false;
  std::string record, ready;
  std::deque<std::string> steps;
  std::string then = "auto";
  // The speed-test server.
  int speedPort = 18090;
  int speedBackupPort = 18091;
  std::string secondHost = "127.0.0.2";
  int secondPort = 18092;
  bool speedRefusePrimary = false, speedRefuseBackup = false;
  std::deque<std::string> speedSteps;
  std::string speedThen = "ok";
  double rate = 0;           // bits per second, 0: as fast as it goes
  uint64_t size = 4u << 20;  // bytes of download content
};

std::mutex gLock;  // the scenario, the counters and the outputs
Options gOpt;
// Opened for appending by main when --record is given; otherwise null, and only standard output is
// written.
FILE *gRecord = nullptr;
// One counter for every logged message on every port (management, speed request and download
// alike), so numbers follow arrival order; main prints it as the total at exit.
int gSeq = 0;
// Bumped only by the auto step when it answers an Inform0, giving REG-0001, REG-0002 and so on.
int gRegistered = 0;

// Wall-clock seconds with a fraction: the log shows them as local hh:mm:ss.mmm, the record as
// seconds with three decimals.
double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Lets any text, bodies included, go into the hand-built record line: a"b becomes "a\"b".
std::string jsonQuote(const std::string &text) {
  json_object *s = json_object_new_string_len(text.data(), static_cast<int>(text.size()));
  std::string out = json_object_to_json_string_ext(s, JSON_C_TO_STRING_PLAIN);
  json_object_put(s);
  return out;
}

// What the message is, from its JSON: the method of element 1, or "Inform"
// for the one-element periodic inform.
void describe(const std::string &body, std::string &uuid, std::string &method) {
  // Text that does not parse, or a top-level value other than an array, leaves uuid empty and
  // method "?".
  uuid.clear();
  method = "?";
  json_object *msg = json_tokener_parse(body.c_str());
  if (!msg) return;
  if (json_object_is_type(msg, json_type_array)) {
    json_object *id = json_object_array_get_idx(msg, 0);
    if (id && json_object_is_type(id, json_type_string)) uuid = json_object_get_string(id);
    json_object *obj = json_object_array_get_idx(msg, 1);
    json_object *m = nullptr;
    // A one-element array is "Inform" whatever element 0 holds.
    if (json_object_array_length(msg) == 1)
      method = "Inform";
    else if (obj && json_object_object_get_ex(obj, "RPCMethod", &m))
      method = json_object_get_string(m);
  }
  // uuid and method were already copied out, so the parsed tree can be released here.
  json_object_put(msg);
}

// The defaults (200, no body, no delay) stand unless a step changes them.
struct Answer {
  int status = 200;
  std::string body;
  int delayMs = 0;
};

// envelope("U", "\"Code\": 0") gives [ "U", { "Code": 0 } ].
std::string envelope(const std::string &uuid, const std::string &members) {
  return "[ " + jsonQuote(uuid) + ", { " + members + " } ]";
}

// Returns false for a step it cannot read, which handle turns into a 500. The caller must hold
// gLock, since auto changes gRegistered.
bool answerFor(std::string step, const std::string &uuid, const std::string &method, Answer &a) {
  // slow prefixes add up: "slow:100:slow:50:code:3" waits 150 ms and then answers as "code:3".
  while (step.rfind("slow:", 0) == 0) {
    size_t colon = step.find(':', 5);
    // "slow:100" with nothing after it cannot be read.
    if (colon == std::string::npos) return false;
    a.delayMs += std::atoi(step.substr(5, colon - 5).c_str());
    step = step.substr(colon + 1);
  }
  auto arg = [&](size_t prefix) { return step.substr(prefix); };
  if (step == "auto") {
    // auto answers only Inform0; any other method gets 200 with an empty body.
    if (method == "Inform0") {
      char id[32];
      // %04d pads to four digits and widens past 9999; 32 bytes hold "REG-" and any int.
      std::snprintf(id, sizeof id, "REG-%04d", ++gRegistered);
      a.body = envelope(uuid, "\"Code\": 0, \"RegID\": " + jsonQuote(id));
    }
  } else if (step.rfind("register:", 0) == 0) {
    a.body = envelope(uuid, "\"Code\": 0, \"RegID\": " + jsonQuote(arg(9)));
  } else if (step.rfind("code:", 0) == 0) {
    // atoi reads a non-number as 0, so "code:x" sends Code 0.
    a.body = envelope(uuid, "\"Code\": " + std::to_string(std::atoi(arg(5).c_str())));
  } else if (step == "empty") {
  } else if (step.rfind("status:", 0) == 0) {
    // Only the status changes; the body stays empty.
    a.status = std::atoi(arg(7).c_str());
  } else if (step.rfind("get:", 0) == 0 || step.rfind("get3:", 0) == 0) {
    // "get:" has ':' at index 3 and "get3:" has '3', which picks the prefix length.
    bool three = step[3] == '3';
    std::string rest = arg(three ? 5 : 4);
    // The ID follows the last colon, so the path may hold colons: "get:A:B:7" asks for path "A:B"
    // with ID 7.
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    std::string get =
        "\"RPCMethod\": \"Get\", \"ObjectPath\": " + jsonQuote(rest.substr(0, colon)) +
        ", \"ID\": " + std::to_string(std::atoi(rest.substr(colon + 1).c_str()));
    // get3 sends a three-element array with the Get in its own object after the Code; get puts
    // both in one object.
    a.body = three ? "[ " + jsonQuote(uuid) + ", { \"Code\": 0 }, { " + get + " } ]"
                   : envelope(uuid, "\"Code\": 0, " + get);
  } else if (step.rfind("raw:", 0) == 0) {
    // The text goes out verbatim, valid JSON or not.
    a.body = arg(4);
  } else if (step.rfind("huge:", 0) == 0) {
    // A count that cannot be read is 0 and gives an empty Pad; otherwise the body is n bytes of
    // 'x' inside the envelope.
    size_t n = std::strtoul(arg(5).c_str(), nullptr, 10);
    a.body =
        "[ " + jsonQuote(uuid) + ", { \"Code\": 0, \"Pad\": \"" + std::string(n, 'x') + "\" } ]";
  } else if (step.rfind("nest:", 0) == 0) {
    int depth = std::atoi(arg(5).c_str());
    // A depth of 3 gives "[[[]]]".
    a.body =
        std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
  } else {
    // Any other text is not a step.
    return false;
  }
  return true;
}

void handle(const char *server, int port, const httplib::Request &req, httplib::Response &res) {
  std::string uuid, method;
  // describe only reads the request, so it runs before the lock is taken.
  describe(req.body, uuid, method);
  Answer a;
  std::string step;
  int seq;
  {
    std::lock_guard lock(gLock);
    seq = ++gSeq;
    // Steps given on the command line are used one per management message, in order, with both
    // ports sharing the queue; once they run out, every message gets the --then step.
    if (!gOpt.steps.empty()) {
      step = gOpt.steps.front();
      gOpt.steps.pop_front();
    } else {
      step = gOpt.then;
    }
    if (!answerFor(step, uuid, method, a)) a.status = 500;
    // The time is read under the lock, after the answer is decided, so times follow sequence
    // numbers.
    double t = nowSeconds();
    time_t whole = static_cast<time_t>(t);
    struct tm tm {};
    localtime_r(&whole, &tm);
    // First log line: arrival time, sequence number, server name, path, method and the full body
    // received.
    std::printf("%02d:%02d:%02d.%03d #%d %s %s %s <- %s\n", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>((t - static_cast<double>(whole)) * 1000), seq, server,
                req.path.c_str(), method.c_str(), req.body.c_str());
    // Second line, indented under the first: the step, the status, the answer cut to 300
    // characters plus "...", then any delay.
    std::printf("             #%d %s -> %d %s%s\n", seq, step.c_str(), a.status,
                a.body.empty()        ? "(empty)"
                : a.body.size() > 300 ? (a.body.substr(0, 300) + "...").c_str()
                                      : a.body.c_str(),
                a.delayMs ? (" after " + std::to_string(a.delayMs) + " ms").c_str() : "");
    // Standard output is fully buffered when it is not a terminal, so each message is flushed for
    // anyone reading it as it happens.
    std::fflush(stdout);
    if (gRecord) {
      // One JSON object per line: every field that may hold arbitrary text passes through
      // jsonQuote, and the server name is one of main's fixed labels; the answer body is not
      // recorded.
      std::fprintf(gRecord,
                   "{\"seq\":%d,\"time\":%.3f,\"server\":\"%s\",\"port\":%d,\"path\":%s,"
                   "\"method\":%s,\"body\":%s,\"step\":%s,\"status\":%d}\n",
                   seq, t, server, port, jsonQuote(req.path).c_str(), jsonQuote(method).c_str(),
                   jsonQuote(req.body).c_str(), jsonQuote(step).c_str(), a.status);
      // Flushed per line, so the file holds every message so far while the simulator still runs.
      std::fflush(gRecord);
    }
  }
  // The delay comes after the lock is released, so a slow step holds up only its own reply while
  // other ports keep answering.
  if (a.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delayMs));
  res.status = a.status;
  if (!a.body.empty()) res.set_content(a.body, "application/json");
}

// ---- The speed-test server ------------------------------------------------

// One pace for everything the speed-test server sends, whatever the number
// of connections: it stands for the line between the gateway and the server.
// Each chunk leaves at its slot; idle time earns no credit, so nothing ever
// goes out in a burst above the rate.
class Pacer {
 public:
  // A rate of 0 or less means no pacing. Each call takes the next free slot and moves it on by the
  // time its bytes need: 5000 bytes at 8 Mbit/s move the next slot 5 ms later.
  void take(size_t bytes) {
    if (gOpt.rate <= 0) return;
    using clock = std::chrono::steady_clock;
    clock::time_point slot;
    {
      std::lock_guard lock(mu_);
      clock::time_point now = clock::now();
      if (next_ < now) next_ = now;
      slot = next_;
      next_ += std::chrono::duration_cast<clock::duration>(
          std::chrono::duration<double>(static_cast<double>(bytes) * 8.0 / gOpt.rate));
    }
    // Sleeping outside the mutex lets other connections reserve the slots after this one in the
    // meantime.
    std::this_thread::sleep_until(slot);
  }
  // About 5 ms of the rate a chunk, between 1 KiB and 256 KiB.
  static size_t chunk() {
    // At 100 kbit/s the 62.5 bytes of a slot are raised to 1024; at 1 Gbit/s the 625000 are cut to
    // 256 KiB.
    if (gOpt.rate <= 0) return 256u << 10;
    double bytes = gOpt.rate / 8.0 / 200.0;
    return bytes < 1024 ? 1024 : bytes > (256u << 10) ? (256u << 10) : static_cast<size_t>(bytes);
  }

 private:
  std::mutex mu_;
  std::chrono::steady_clock::time_point next_{};
};
// The one pacer shared by all speed-port and second-address downloads.
Pacer gPacer;

// Logs and records a speed-side message the way handle does; the time is read before the lock, the
// number under it.
void recordLine(const char *server, int port, const std::string &path, const char *method,
                const std::string &body, const std::string &step, int status,
                const std::string &extra) {
  int seq;
  double t = nowSeconds();
  std::lock_guard lock(gLock);
  seq = ++gSeq;
  time_t whole = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&whole, &tm);
  // Both log lines come from one printf; extra carries the Location or the content size.
  std::printf("%02d:%02d:%02d.%03d #%d %s %s %s <- %s\n             #%d %s -> %d %s\n", tm.tm_hour,
              tm.tm_min, tm.tm_sec, static_cast<int>((t - static_cast<double>(whole)) * 1000), seq,
              server, path.c_str(), method, body.c_str(), seq, step.c_str(), status, extra.c_str());
  std::fflush(stdout);
  if (gRecord) {
    // The method is one of this file's fixed names, so it is written between quotes without
    // jsonQuote.
    std::fprintf(gRecord,
                 "{\"seq\":%d,\"time\":%.3f,\"server\":\"%s\",\"port\":%d,\"path\":%s,"
                 "\"method\":\"%s\",\"body\":%s,\"step\":%s,\"status\":%d}\n",
                 seq, t, server, port, jsonQuote(path).c_str(), method, jsonQuote(body).c_str(),
                 jsonQuote(step).c_str(), status);
    std::fflush(gRecord);
  }
}

// The speed request: where should the device download from?
void speedRequest(const char *server, int port, const httplib::Request &req,
                  httplib::Response &res) {
  std::string step;
  {
    std::lock_guard lock(gLock);
    if (!gOpt.speedSteps.empty()) {
      step = gOpt.speedSteps.front();
      gOpt.speedSteps.pop_front();
    } else {
      step = gOpt.speedThen;
    }
  }
  std::string s = step;
  int delayMs = 0;
  // Stacks the same way as in answerFor, but a slow prefix that cannot be read stays in s and ends
  // as a 500 below.
  while (s.rfind("slow:", 0) == 0) {
    size_t colon = s.find(':', 5);
    if (colon == std::string::npos) break;
    delayMs += std::atoi(s.substr(5, colon - 5).c_str());
    s = s.substr(colon + 1);
  }
  // The download path carries the request's last path element (the digest).
  std::string tail = req.path.substr(req.path.rfind('/') + 1);
  std::string here = "http://" + gOpt.host + ":" + std::to_string(port) + "/download/" + tail;
  std::string second =
      "http://" + gOpt.secondHost + ":" + std::to_string(gOpt.secondPort) + "/download/" + tail;
  int status = 200;
  std::string location;
  if (s == "ok") {
  } else if (s == "301" || s == "302") {
    status = std::atoi(s.c_str());
    location = here;
  } else if (s == "301:second" || s == "302:second") {
    // atoi stops at the colon, so "301:second" also gives 301.
    status = std::atoi(s.c_str());
    location = second;
  } else if (s.rfind("loc:", 0) == 0) {
    // "loc:307:/x" gives 307 with Location /x, while "loc:307" alone gives 307 with no Location
    // header; colons after the first belong to the text.
    size_t colon = s.find(':', 4);
    status = std::atoi(s.substr(4).c_str());
    location = colon == std::string::npos ? "" : s.substr(colon + 1);
  } else if (s.rfind("status:", 0) == 0) {
    status = std::atoi(s.substr(7).c_str());
  } else {
    // Unknown speed steps answer 500 with no Location.
    status = 500;
  }
  // Logged before the delay, so the time shown is the arrival time.
  recordLine(server, port, req.path, "SpeedRequest", req.body, step, status,
             location.empty() ? "" : "Location: " + location);
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  res.status = status;
  if (!location.empty()) res.set_header("Location", location);
}

// The download content: gOpt.size bytes, byte ranges welcome, at the pace.
void download(const char *server, int port, const httplib::Request &req, httplib::Response &res) {
  // The Range header, empty when absent, is logged in place of a body, and the log shows 206
  // whenever one was sent.
  std::string range = req.get_header_value("Range");
  recordLine(
      server, port, req.path, "Download", range, "content", range.empty() ? 200 : 206,
      std::to_string(gOpt.size) + " bytes" +
          (gOpt.rate > 0 ? " at " + std::to_string(static_cast<long long>(gOpt.rate)) + " bit/s"
                         : ""));
  res.set_header("Accept-Ranges", "bytes");
  // The provider is called for up to gOpt.size bytes; each call writes at most one chunk and
  // ignores the offset, since every byte is the same.
  res.set_content_provider(static_cast<size_t>(gOpt.size), "application/octet-stream",
                           [](size_t, size_t length, httplib::DataSink &sink) {
                             // 256 KiB is the most chunk returns, so n never runs past the block.
                             static const std::string block(256u << 10, 'q');
                             size_t n = std::min(length, Pacer::chunk());
                             // Each write waits for its slot, which keeps all downloads together
                             // at the rate.
                             gPacer.take(n);
                             return sink.write(block.data(), n);
                           });
}

// Set only by the signal handler; main polls it every 50 ms.
std::atomic<bool> gStop{false};
void onSignal(int) { gStop = true; }

// Returns false for help too, which main treats as an error.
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
    } else if (a == "--speed-port" || a == "--speed-backup-port") {
      if (!value(v)) return false;
      (a == "--speed-port" ? o.speedPort : o.speedBackupPort) = std::atoi(v.c_str());
    } else if (a == "--second") {
      if (!value(v) || v.find(':') == std::string::npos) return false;
      o.secondHost = v.substr(0, v.rfind(':'));
      o.secondPort = std::atoi(v.substr(v.rfind(':') + 1).c_str());
    } else if (a == "--speed-refuse") {
      if (!value(v) || (v != "primary" && v != "backup")) return false;
      (v == "primary" ? o.speedRefusePrimary : o.speedRefuseBackup) = true;
    } else if (a == "--speed") {
      if (!value(v)) return false;
      o.speedSteps.push_back(v);
    } else if (a == "--speed-then") {
      if (!value(o.speedThen)) return false;
    } else if (a == "--rate" || a == "--size") {
      if (!value(v)) return false;
      char *end = nullptr;
      double n = std::strtod(v.c_str(), &end);
      // "2.5M" means 2500000; any other trailing text fails.
      double unit = *end == 'k' ? 1e3 : *end == 'M' ? 1e6 : *end == 'G' ? 1e9 : *end ? -1 : 1;
      if (end == v.c_str() || unit < 0 || n < 0) return false;
      if (a == "--rate")
        o.rate = n * unit;
      else
        o.size = static_cast<uint64_t>(n * unit);
    } else if (a == "-h" || a == "--help" || a.rfind("-", 0) == 0) {
      return false;
    } else {
      // Anything else is a scenario step, kept in order.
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
  // Append mode keeps earlier records in the same file.
  if (!gOpt.record.empty() && !(gRecord = std::fopen(gOpt.record.c_str(), "a"))) {
    std::perror(gOpt.record.c_str());
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A write to a peer that went away then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  // Each entry holds its server and its thread in place in this array, which lives until main
  // returns.
  struct Listener {
    const char *name;
    int port;
    bool refused;
    httplib::Server server;
    std::thread thread;
  };
  // The order matters: entries 0 and 1 are management and entry 4 is the second address, and the
  // loop below tells them apart by position.
  Listener listeners[5] = {{"primary", gOpt.port, gOpt.refusePrimary, {}, {}},
                           {"backup", gOpt.backupPort, gOpt.refuseBackup, {}, {}},
                           {"speed-primary", gOpt.speedPort, gOpt.speedRefusePrimary, {}, {}},
                           {"speed-backup", gOpt.speedBackupPort, gOpt.speedRefuseBackup, {}, {}},
                           {"second", gOpt.secondPort, false, {}, {}}};
  for (Listener &l : listeners) {
    if (l.refused) continue;
    const char *name = l.name;
    int port = l.port;
    bool management = &l < listeners + 2;
    // Only the second address listens on the host given with --second.
    const std::string &host = &l == listeners + 4 ? gOpt.secondHost : gOpt.host;
    if (management) {
      l.server.Post(".*", [name, port](const httplib::Request &req, httplib::Response &res) {
        handle(name, port, req, res);
      });
    } else {
      // The second address serves downloads only and answers no speed request.
      if (&l != listeners + 4)
        l.server.Post(".*", [name, port](const httplib::Request &req, httplib::Response &res) {
          speedRequest(name, port, req, res);
        });
      l.server.Get(".*", [name, port](const httplib::Request &req, httplib::Response &res) {
        download(name, port, req, res);
      });
    }
    if (!l.server.bind_to_port(host, l.port)) {
      std::fprintf(stderr, "qorbe_sim: cannot listen on %s:%d\n", host.c_str(), l.port);
      // No thread has started yet, so returning here leaves none to join.
      return 1;
    }
    std::printf("qorbe_sim: %s server on http://%s:%d/\n", l.name, host.c_str(), l.port);
  }
  std::fflush(stdout);
  // Threads start only once every port is bound, and the ready file is created only after that, so
  // whoever waits for it finds every port already bound.
  for (Listener &l : listeners)
    if (!l.refused) l.thread = std::thread([&l] { l.server.listen_after_bind(); });
  if (!gOpt.ready.empty()) {
    FILE *f = std::fopen(gOpt.ready.c_str(), "w");
    if (f) std::fclose(f);
  }
  while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Refused ports never got a thread, so only the others are stopped and joined.
  for (Listener &l : listeners) {
    if (l.refused) continue;
    l.server.stop();
    l.thread.join();
  }
  // Counts every message logged, on all ports.
  std::printf("qorbe_sim: %d messages\n", gSeq);
  return 0;
}
