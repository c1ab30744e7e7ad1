// The traceroute task: resolve the configured host, run /bin/traceroute
// towards it with TCP probes to port 80, read its output into the hop table,
// count the task and post the "TraceRouteResult" message.
#include <fcntl.h>
#include <netdb.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "clock.h"
#include "diag.h"
#include "diag_parse.h"
#include "json_qorbe.h"
#include "log.h"
#include "mib.h"
#include "post.h"
#include "safe_file.h"
#include "store_access.h"

extern char **environ;

namespace {

using namespace qorbe;

constexpr size_t kOutputCap = 1u << 20;

// The probes' packet size is fixed for the life of the process.
QORBETraceDiagResult makeRecord() {
  QORBETraceDiagResult r{};
  r.PacketSize = 38;
  return r;
}

// Resolves host to IPv4 as the system's resolver does; 0 on success, else the
// resolver's error (HOST_NOT_FOUND, TRY_AGAIN, NO_RECOVERY, NO_DATA).
int resolve(const char *host) {
  // A host text beginning with "-" would be read by the traceroute tool as
  // an option; no host name or address begins so, so it resolves to nothing.
  if (!host[0] || host[0] == '-') return HOST_NOT_FOUND;
  struct hostent he {
  }, *result = nullptr;
  int err = 0;
  std::string buf(8192, '\0');
  for (;;) {
    int rc = gethostbyname_r(host, &he, buf.data(), buf.size(), &result, &err);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc == 0 && result) return 0;
    return err ? err : NO_RECOVERY;
  }
}

}  // namespace

qorbe::diag::Task qorbe::diag::traceTask{"traceroute",
                                         "StartQORBETracerouteTaskThread",
                                         MIB_QORBE_SERVER_URL,
                                         MIB_QORBE_SERVER_BACKUP_URL,
                                         CurlQORBETracerouteTaskThread,
                                         QORBETraceDiagnostics.TaskStatus};

extern "C" {

QORBETraceDiagResult QORBETraceDiagnostics = makeRecord();

int StartQORBETracerouteTaskThread(void) { return diag::start(diag::traceTask); }

QORBETraceDiagResult *ResetQORBETraceDiagResultValues(QORBETraceDiagResult *t) {
  log("<%s>\n", __func__);
  if (!t) return nullptr;
  t->result = 0;
  t->Method = 0;
  t->DestPort = 80;
  char host[256];
  (void)store::getText(MIB_QORBE_TRACEROUTE_HOST, host, sizeof host);
  std::memcpy(t->DestHost, host, sizeof t->DestHost);
  std::memset(t->DestIP, 0, sizeof t->DestIP);
  std::memset(t->hops, 0, sizeof t->hops);
  t->max_TLL = 0;
  t->ErrorCode = 0;
  t->ErrorDetail = 0;
  return t;
}

int traceroute_thread(char *const argv[]) {
  std::string line;
  for (int i = 0; argv[i]; ++i) line += (i ? " " : "") + std::string(argv[i]);
  log("<%s:%d> arg = %s\n", __func__, __LINE__, line.c_str());
  // The output file is made afresh (never through a planted link) and handed
  // to the tool as its standard output; its standard error stays ours.
  int out = files::create(QORBE_TRACEROUTE_OUTPUT);
  if (out < 0) {
    log("cannot make %s: %s\n", QORBE_TRACEROUTE_OUTPUT, std::strerror(errno));
    return -1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out, STDOUT_FILENO);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out);
  if (rc != 0) {
    log("cannot start %s: %s\n", argv[0], std::strerror(rc));
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}

void parse_traceroute_results(QORBETraceDiagResult *t) {
  if (!t) return;
  log("<%s>\n", __func__);
  std::string text;
  int rc = files::readOutput(QORBE_TRACEROUTE_OUTPUT, kOutputCap, "", true, text);
  if (rc == ENOENT) t->result = 3;  // no output at all
  if (rc == 0) diag::parseTracerouteOutput(text, *t);
}

json_object *create_traceroute_result_Json_object(QORBETraceDiagResult *t) {
  if (!t) return nullptr;
  log("<%s> start\n", __func__);
  log("pTrace->max_TLL=%d\n", t->max_TLL);
  json_object *path = json_object_new_array();
  int hops = t->max_TLL < 0 ? 0 : t->max_TLL > QORBE_MAX_HOPS ? QORBE_MAX_HOPS : t->max_TLL;
  for (int i = 0; i < hops; ++i) {
    const QORBETraceHop &hop = t->hops[i];
    log("hop %d\tip=%s\n", i, hop.address);
    json_object *h = json_object_new_array();
    if (!hop.address[0]) {
      // A hop number the output skipped: nothing is known of it.
      json_object_array_add(h, nullptr);
    } else if (hop.address[0] == '*') {
      json_object_array_add(h, json_object_new_string(hop.address));
    } else {
      for (const char *time : hop.times) {
        json_object_array_add(h, json_object_new_string(hop.address));
        // A lost probe ("*") or one the line did not carry is null.
        bool known = time[0] && std::strcmp(time, "*") != 0;
        json_object_array_add(h, known ? json_object_new_qorbe_float(time) : nullptr);
      }
    }
    log("hopTable_jarray=%s\n", jsonText(h));
    json_object_array_add(path, h);
  }
  json_object *body = json_object_new_object();
  addString(body, "DestIP", t->DestIP);
  addInt(body, "MaxTTL", t->max_TLL);
  addInt(body, "PacketSize", t->PacketSize);
  addString(body, "Method", "tcp");
  json_object_object_add(body, "PathTable", path);
  json_object_object_add(
      body, "Error", t->result == 2 ? nullptr : diag::errorObject(t->ErrorCode, t->ErrorDetail));
  return diag::resultMessage("QORBE.TraceRoute", t->TaskStatus, "TraceRouteResult", body);
}

void *CurlQORBETracerouteTaskThread(void *record) {
  auto *p = static_cast<CurlJsonPost *>(record);
  log("CurlQORBETracerouteTaskThread\n");
  if (!p) return nullptr;
  QORBETraceDiagResult &t = QORBETraceDiagnostics;
  ResetQORBETraceDiagResultValues(&t);  // reads the host into DestHost
  files::remove(QORBE_TRACEROUTE_RESULT_HEAD);
  files::remove(QORBE_TRACEROUTE_RESULT_FILE);

  int err = resolve(t.DestHost);
  if (err != 0) {
    log("gethostbyname() fail, h_errno=%d\n", err);
    t.result = err == HOST_NOT_FOUND || err == NO_DATA ? 5 : 4;
    // A failed lookup is a name-resolution failure: class 1, detail 1 for a
    // lookup that failed, 2 for a host without an address (as the download
    // tool reports its own lookups).
    t.ErrorCode = 1;
    t.ErrorDetail = t.result == 4 ? 1 : 2;
  } else {
    char port[12];
    std::snprintf(port, sizeof port, "%u", t.DestPort);
    char prog[] = "/bin/traceroute", n[] = "-n", tcp[] = "-T", p80[] = "-p";
    // The host goes to the tool as one argument: the very text that was
    // resolved (and so cannot begin with "-").
    char *argv[] = {prog, n, tcp, p80, port, t.DestHost, nullptr};
    if (traceroute_thread(argv) != 0) {
      t.result = 0;
      ResetQORBETraceDiagResultValues(&t);
      diag::endTask(p, __func__, false);
      return nullptr;
    }
    parse_traceroute_results(&t);
  }

  diag::countTask(t.result == 2, t.TaskStatus);
  p->post_json = create_traceroute_result_Json_object(&t);
  diag::postTracerouteResult(p);
  diag::endTask(p, __func__);
  return nullptr;
}

}  // extern "C"
