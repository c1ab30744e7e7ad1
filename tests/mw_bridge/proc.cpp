/*
 * Starts a program with its three standard streams on pipes, and a reader thread appends its
 * output and error to two strings under a mutex, waking waiters through a condition variable. send
 * writes lines to the input pipe, waitFor sleeps on that condition variable until the text shows
 * up, and wait polls waitpid and then gives the reader time to drain the pipes. The destructor
 * kills a program still running, closes its input and joins the reader before the members the
 * reader writes are destroyed.
 */
#include "proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "run.h"

namespace mwtest {

Proc::Proc(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // Close-on-exec keeps these ends out of the program; only the copies duplicated onto 0, 1 and 2
  // survive the exec.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<std::string> envStore = gwtest::environmentWith(env);
  std::vector<char *> args, envp;
  // The pointers borrow argv's strings, which outlive the posix_spawn call.
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  for (std::string &e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The program starts with no signal blocked, whatever this thread blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  // posix_spawn does not search PATH, so args[0] must be a path; on failure pid_ stays -1 and
  // started() reports false.
  if (posix_spawn(&pid_, args[0], &fa, &attr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its copies of the program's ends, or the reader would never see end of
  // file on output and error.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  reader_ = std::thread(&Proc::collect, this, out[0], err[0]);
}

Proc::~Proc() {
  // wait(0ms) returns -1 while the program runs; it is then killed and reaped.
  if (pid_ > 0 && wait(0ms) < 0) {
    kill(pid_, SIGKILL);
    wait(10s);
  }
  // Input is closed before the join, as a program blocked reading it holds the output pipes open.
  closeInput();
  if (reader_.joinable()) reader_.join();
}

void Proc::collect(int outFd, int errFd) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mu_);
        (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
        changed_.notify_all();
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Set under the lock so wait sees it and is woken.
  drained_ = true;
  changed_.notify_all();
}

// Loops over partial writes; stops without reporting once input is closed or a write fails.
void Proc::send(const std::string &line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (in_ >= 0 && done < text.size()) {
    const ssize_t n = write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void Proc::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Proc::signal(int sig) {
  // ended_ keeps a signal from reaching a pid already reaped and possibly reused.
  if (pid_ > 0 && !ended_) kill(pid_, sig);
}

std::string Proc::out() {
  std::lock_guard<std::mutex> lock(mu_);
  return out_;
}

std::string Proc::err() {
  std::lock_guard<std::mutex> lock(mu_);
  return err_;
}

// The predicate recounts both strings on each wake, so text split across the two streams is never
// counted.
bool Proc::waitFor(const std::string &text, int times, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, limit,
                           [&] { return count(out_, text) + count(err_, text) >= times; });
}

bool Proc::waitUntil(const std::function<bool()> &ready, std::chrono::milliseconds limit) {
  return eventually(ready, limit);
}

int Proc::wait(std::chrono::milliseconds limit) {
  if (ended_) return status_;
  if (pid_ <= 0) return -1;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      ended_ = true;
      // A program killed by SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // What it printed last may still be in the pipes: wait for the end of
      // its output, unless a process it started still holds the pipes open.
      std::unique_lock<std::mutex> lock(mu_);
      changed_.wait_for(lock, 2s, [this] { return drained_; });
      return status_;
    }
    // r == 0 means still running; retries every 5 ms until the limit.
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(5ms);
  }
}

int count(const std::string &hay, const std::string &needle) {
  int n = 0;
  // Occurrences do not overlap: "aa" in "aaa" counts 1.
  for (size_t at = hay.find(needle); at != std::string::npos;
       at = hay.find(needle, at + needle.size()))
    ++n;
  return n;
}

bool eventually(const std::function<bool()> &ready, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is checked before any sleep, so one already true returns at once even with a
  // zero limit.
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace mwtest
