#include "harness.h"

#include <fcntl.h>
#include <json-c/json.h>
#include <md5.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_server.h"
#include "main_loop.h"
#include "mib.h"
#include "run.h"
#include "virtual_clock.h"

extern char **environ;

namespace qtest {

Sim::Sim(const std::vector<std::string> &args) {
  char dir[] = "/tmp/qorbe_sim.XXXXXX";
  if (!mkdtemp(dir)) return;
  dir_ = dir;
  std::string program = gwtest::built("dev/qorbe_sim/qorbe_sim");
  std::vector<std::string> argv = {program, "--record", dir_ + "/record", "--ready",
                                   dir_ + "/ready"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> cargv;
  for (std::string &a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string log = dir_ + "/log";
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, cargv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  if (pid_ < 0) return;
  std::string ready = dir_ + "/ready";
  for (int i = 0; i < 400 && !ready_; ++i) {
    struct stat st;
    if (stat(ready.c_str(), &st) == 0)
      ready_ = true;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Sim::~Sim() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
}

std::vector<Arrival> Sim::arrivals() const {
  std::vector<Arrival> out;
  std::ifstream in(dir_ + "/record");
  std::string line;
  while (std::getline(in, line)) {
    json_object *rec = json_tokener_parse(line.c_str());
    if (!rec) continue;
    auto field = [rec](const char *key) -> json_object * {
      json_object *v = nullptr;
      json_object_object_get_ex(rec, key, &v);
      return v;
    };
    Arrival a;
    a.seq = json_object_get_int(field("seq"));
    a.server = json_object_get_string(field("server"));
    a.port = json_object_get_int(field("port"));
    a.method = json_object_get_string(field("method"));
    a.body = json_object_get_string(field("body"));
    out.push_back(a);
    json_object_put(rec);
  }
  return out;
}

bool Sim::waitArrivals(size_t n, std::chrono::milliseconds bound) const {
  auto until = std::chrono::steady_clock::now() + bound;
  while (arrivals().size() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

LogCapture::LogCapture() {
  char path[] = "/tmp/agent_log.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return;
  path_ = path;
  fflush(stderr);
  saved_ = dup(2);
  dup2(fd, 2);
  close(fd);
}

LogCapture::~LogCapture() {
  if (saved_ >= 0) {
    dup2(saved_, 2);
    close(saved_);
  }
  // Show what the agent said, for whoever reads a failing test's output.
  std::string t = text();
  if (!t.empty() && std::getenv("QORBE_TEST_LOG")) fputs(t.c_str(), stderr);
}

std::string LogCapture::text() const {
  std::ifstream in(path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t LogCapture::count(const std::string &needle) const {
  std::string t = text();
  size_t n = 0;
  for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + needle.size()))
    ++n;
  return n;
}

bool LogCapture::waitFor(const std::string &needle, std::chrono::milliseconds bound) const {
  auto until = std::chrono::steady_clock::now() + bound;
  while (count(needle) == 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void setI32(int id, int32_t value) { mib_set(id, &value); }
void setU32(int id, uint32_t value) { mib_set(id, &value); }
void setI16(int id, int16_t value) { mib_set(id, &value); }
void setU16(int id, uint16_t value) { mib_set(id, &value); }
void setText(int id, const std::string &text) { mib_set(id, text.c_str()); }
void setMac(int id, const unsigned char (&mac)[6]) { mib_set(id, mac); }

int32_t getI32(int id) {
  alignas(8) unsigned char buf[4096] = {};
  int32_t v = 0;
  if (mib_get(id, buf)) std::memcpy(&v, buf, sizeof v);
  return v;
}

std::string getText(int id) {
  char buf[4096] = {};
  if (!mib_get(id, buf)) return "<unreadable>";
  buf[sizeof buf - 1] = 0;
  return buf;
}

void prepareDevice(const std::string &uuid) {
  setText(MIB_QORBE_UUID, uuid);
  setText(MIB_QORBE_SERVER_URL, "http://127.0.0.1:18080/inform");
  setText(MIB_QORBE_SERVER_BACKUP_URL, "http://127.0.0.1:18081/inform");
}

std::string md5Hex(const std::string &text) {
  MD5_CTX ctx;
  uint8_t d[16];
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const uint8_t *>(text.data()), text.size());
  MD5Final(d, &ctx);
  char out[33];
  for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

std::string frame(const std::string &payload, uint32_t length) {
  std::string f = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                   static_cast<char>(length >> 8), static_cast<char>(length)};
  return f + payload;
}

std::string frame(const std::string &payload) {
  return frame(payload, static_cast<uint32_t>(payload.size()));
}

VirtualClock &runAgentLoop(int64_t epoch, uint32_t uptime) {
  VirtualClock &clock = VirtualClock::install(epoch, uptime);
  clock.join();  // counted before the thread exists, so time waits for it
  std::thread([] {
    qorbe::loop::State state;
    qorbe::loop::start(state);
    StartAppThread();
    for (;;) qorbe::loop::pass(state);
  }).detach();
  return clock;
}

}  // namespace qtest
