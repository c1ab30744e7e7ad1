// dltool_bench: how well dltool measures and how fast it moves bytes.
//
// Accuracy: qorbe_sim serves content paced at 10 Mbit/s, 100 Mbit/s and
// 1 Gbit/s (one pace for all connections); dltool downloads it over four
// connections, and the mean of its samples is compared with the pace (the
// baseline): within 2% passes.
//
// Throughput: the same simulator, unpaced; wall-clock bytes per second from
// start to exit of dltool -n 4, curl on one connection and Debian's axel
// -n 4, each the best of three runs, printed as dltool's ratio to each.
// Runs inside the isolation runner (loopback, private /tmp).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(std::vector<std::string> args, bool quiet) {
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

struct Sim {
  pid_t pid;
  Sim(const std::string &rate, const std::string &size) {
    unlink("/tmp/bench_ready");
    pid = spawn({QORBE_SIM, "--ready", "/tmp/bench_ready", "--rate", rate, "--size", size}, true);
    for (int i = 0; i < 500 && access("/tmp/bench_ready", F_OK) != 0; ++i) usleep(10000);
  }
  ~Sim() {
    kill(pid, SIGTERM);
    wait(pid);
  }
};

// Mean of dltool's samples (kbit/s); 0 when it failed.
double dltoolMean(int seconds) {
  unlink("/tmp/QORBE_axel_result");
  int rc = wait(spawn({DLTOOL, "-n", "4", "-z", "-q", "-o", "/tmp", "-t", std::to_string(seconds),
                       "http://127.0.0.2:18092/download/bench"},
                      false));
  std::ifstream in("/tmp/QORBE_axel_result");
  std::string line;
  std::vector<double> speeds;
  bool samples = false;
  int i = 0;
  while (std::getline(in, line)) {
    if (samples) {
      if (i++ % 2 == 1) speeds.push_back(std::atof(line.c_str()));
    } else if (line.rfind("sampled_cnt=", 0) == 0) {
      samples = true;
    }
  }
  if (rc != 0 || speeds.empty()) return 0;
  double sum = 0;
  for (double s : speeds) sum += s;
  return sum / static_cast<double>(speeds.size());
}

double seconds(const std::vector<std::string> &args) {
  auto t0 = Clock::now();
  int rc = wait(spawn(args, true));
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return rc == 0 ? s : -1;
}

}  // namespace

int main() {
  int failures = 0;
  std::printf(
      "accuracy: mean of dltool's samples against the server's pace (4 connections, 6 s)\n");
  struct Rate {
    const char *name;
    double bits;
  } rates[] = {{"10M", 1e7}, {"100M", 1e8}, {"1G", 1e9}};
  for (const Rate &r : rates) {
    char size[32];
    std::snprintf(size, sizeof size, "%.0f", r.bits / 8 * 10);  // more than the 6 s take
    Sim sim(r.name, size);
    double mean = dltoolMean(6) * 1000;  // bit/s
    double ratio = mean / r.bits;
    bool ok = std::fabs(ratio - 1) <= 0.02;
    failures += !ok;
    std::printf("  %-5s pace %12.0f bit/s  dltool %12.0f bit/s  ratio %.4f  %s\n", r.name, r.bits,
                mean, ratio, ok ? "within 2%" : "OUTSIDE 2%");
  }

  std::printf("throughput, unpaced, 512 MiB, best of 3 (wall clock from start to exit)\n");
  const std::string url = "http://127.0.0.2:18092/download/bench";
  const double bytes = 512.0 * 1024 * 1024;
  Sim sim("0", std::to_string(static_cast<long long>(bytes)));
  struct Client {
    const char *name;
    std::vector<std::string> args;
    double best = 0;
  } clients[] = {
      {"dltool -n 4", {DLTOOL, "-n", "4", "-z", "-q", "-o", "/tmp", "-t", "120", url}},
      {"curl (1 connection)", {"/usr/bin/curl", "-s", "-o", "/dev/null", url}},
      {"axel -n 4 (Debian)", {"/usr/bin/axel", "-n", "4", "-q", "-o", "/tmp/axel_bench.out", url}},
  };
  for (int round = 0; round < 3; ++round)
    for (Client &c : clients) {
      unlink("/tmp/axel_bench.out");
      unlink("/tmp/axel_bench.out.st");
      double s = seconds(c.args);
      if (s > 0 && bytes / s > c.best) c.best = bytes / s;
    }
  unlink("/tmp/axel_bench.out");
  for (const Client &c : clients) std::printf("  %-22s %10.1f MB/s\n", c.name, c.best / 1e6);
  for (int i = 1; i < 3; ++i) {
    if (clients[i].best <= 0) {
      std::printf("  %s did not run; no ratio\n", clients[i].name);
      continue;
    }
    double ratio = clients[0].best / clients[i].best;
    std::printf("  dltool / %-20s ratio %.2f%s\n", clients[i].name, ratio,
                ratio >= 1 ? "" : "  (slower)");
  }
  return failures ? 1 : 0;
}
