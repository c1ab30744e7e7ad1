/*
 * Starts a program with posix_spawn, wires its standard input, output and error as the Options
 * ask, and gathers collected streams on a reader thread. The constructor plans every descriptor,
 * spawns, then closes the child's ends in this process. collect() appends to out_ and err_ under
 * mu_ and notifies changed_, which waitFor, waitOutput and wait() sleep on. wait() reaps with a
 * backed-off waitpid loop and caches the status. The destructor signals a child still running,
 * reaps it, then wakes the reader through the eventfd and joins it.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "run.h"

namespace gwtest {
namespace {

// Sets up one output stream of the child; `pipeEnd` receives the test's end
// of a collecting pipe.  False when a descriptor could not be made.
bool plan(posix_spawn_file_actions_t &fa, const Sink &sink, int target, int &pipeEnd,
          int &childEnd) {
  switch (sink.kind) {
    case Sink::Collect: {
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) return false;
      pipeEnd = p[0];
      childEnd = p[1];
      // dup2 clears close-on-exec on the target, so the child keeps it while its copy of p[1]
      // closes at exec.
      posix_spawn_file_actions_adddup2(&fa, p[1], target);
      return true;
    }
    // No file action, so the child shares the test's own descriptor.
    case Sink::Inherit:
      return true;
    case Sink::Null:
      posix_spawn_file_actions_addopen(&fa, target, "/dev/null", O_WRONLY, 0);
      return true;
    case Sink::File:
      posix_spawn_file_actions_addopen(&fa, target, sink.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
      return true;
    case Sink::Append:
      posix_spawn_file_actions_addopen(&fa, target, sink.path.c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND, 0644);
      return true;
    case Sink::Descriptor:
      posix_spawn_file_actions_adddup2(&fa, sink.fd, target);
      return true;
    // File actions run in order, so for standard error this copies the already redirected standard
    // output; the ctor plans out before err for that reason.
    case Sink::Output:
      posix_spawn_file_actions_adddup2(&fa, 1, target);
      return true;
  }
  // Reached only for a kind value outside the enum.
  return false;
}

// Resets to -1 so closing the same variable twice does nothing.
void closeFd(int &fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

Child::Child(const std::vector<std::string> &argv, Options options)
    : stopSignal_(options.stopSignal), stopBound_(options.stopBound) {
  // A program that ends without reading its input must not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  // All start at -1 so the cleanup below can close them whether or not they were made.
  int outPipe = -1, errPipe = -1, outChild = -1, errChild = -1, in[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  bool ok = true;
  if (options.input) {
    ok = pipe2(in, O_CLOEXEC) == 0;
    if (ok) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  } else {
    // Without an input pipe the child reads end-of-file at once instead of the test's own standard
    // input.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  ok = ok && plan(fa, options.out, 1, outPipe, outChild);
  ok = ok && plan(fa, options.err, 2, errPipe, errChild);
  // The eventfd is needed only when a reader thread will run.
  if (ok && (outPipe >= 0 || errPipe >= 0)) {
    wake_ = eventfd(0, EFD_CLOEXEC);
    ok = wake_ >= 0;
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // An ignored signal stays ignored across exec, so SIGPIPE, ignored in the test, is reset to
  // default, and the mask is emptied.
  sigset_t none, pipeDefault;
  sigemptyset(&none);
  sigemptyset(&pipeDefault);
  sigaddset(&pipeDefault, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipeDefault);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // posix_spawn takes char *const[]; the strings in argv outlive the call.
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  // envStore owns the strings envp points into, so it must live until posix_spawn returns.
  std::vector<std::string> envStore = environmentWith(options.env);
  std::vector<char *> envp;
  for (std::string &e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  if (!ok) {
    error_ = std::string("cannot make the child's descriptors: ") + std::strerror(errno);
  } else if (argv.empty()) {
    error_ = "no program to start";
  } else if (const int rc = posix_spawn(&pid_, args[0], &fa, &attr, args.data(), envp.data());
             rc != 0) {
    pid_ = -1;
    error_ = "cannot start " + argv[0] + ": " + std::strerror(rc);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // The child's ends must close here, or the reader never sees end-of-file and the child never
  // sees its input end.
  closeFd(in[0]);
  closeFd(outChild);
  closeFd(errChild);
  in_ = in[1];
  // A failed start leaves no reader; drained_ stays true, so nothing waits on it.
  if (!started()) {
    closeFd(in_);
    closeFd(outPipe);
    closeFd(errPipe);
    return;
  }
  if (outPipe >= 0 || errPipe >= 0) {
    // Set before the thread starts, so a wait() that reaps the child waits for the last output.
    drained_ = false;
    reader_ = std::thread(&Child::collect, this, outPipe, errPipe);
  }
}

Child::~Child() {
  // wait(0ms) reaps a child that already ended; otherwise the chosen signal gets stopBound_, then
  // SIGKILL. With SIGTERM ignored and a 100ms bound, SIGKILL follows after 100ms.
  if (started() && wait(0ms) < 0) {
    if (stopSignal_ != SIGKILL) stop(stopSignal_, stopBound_);
    if (!ended_) stop(SIGKILL, 60s);
  }
  closeInput();
  if (reader_.joinable()) {
    // Makes the eventfd readable, ending collect's poll even when a grandchild holds the pipes
    // open, so join cannot hang.
    const uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    reader_.join();
  }
  closeFd(wake_);
}

void Child::collect(int outFd, int errFd) {
  // poll skips entries with a negative descriptor, so an absent stream simply never reports.
  pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {wake_, POLLIN, 0}};
  int open = (outFd >= 0) + (errFd >= 0);
  while (open > 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A wake ends collection at once; unread data stays in the pipes.
    if (fds[2].revents) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mu_);
        (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
        changed_.notify_all();
      } else if (n == 0 || errno != EINTR) {
        closeFd(fds[i].fd);
        --open;
      }
    }
  }
  for (int i = 0; i < 2; ++i) closeFd(fds[i].fd);
  std::lock_guard<std::mutex> lock(mu_);
  // Set under the lock so wait() cannot miss the notification.
  drained_ = true;
  changed_.notify_all();
}

void Child::write(const std::string &text) {
  size_t done = 0;
  // Stops quietly once input is closed or a write fails; SIGPIPE is ignored, so a closed pipe
  // gives an error, not a signal.
  while (in_ >= 0 && done < text.size()) {
    const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void Child::closeInput() { closeFd(in_); }

void Child::signal(int sig) {
  // Once reaped, the pid may belong to another process, so no signal goes.
  if (started() && !ended_) kill(pid_, sig);
}

// Returns a copy taken under the lock while the reader may still append.
std::string Child::out() {
  std::lock_guard<std::mutex> lock(mu_);
  return out_;
}

std::string Child::err() {
  std::lock_guard<std::mutex> lock(mu_);
  return err_;
}

bool Child::waitFor(const std::string &text, int times, std::chrono::milliseconds limit) {
  return waitOutput(
      [&](const std::string &out, const std::string &err) {
        // Each stream is counted on its own: "aa" split between out and err is not one match.
        return count(out, text) + count(err, text) >= times;
      },
      limit);
}

bool Child::waitOutput(const std::function<bool(const std::string &, const std::string &)> &ready,
                       std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate is checked before sleeping and after each notification; at the limit the result
  // is its last value.
  return changed_.wait_for(lock, limit, [&] { return ready(out_, err_); });
}

int Child::wait(std::chrono::milliseconds limit) {
  // A reaped child cannot be waited for again, so the cached status answers.
  if (ended_) return status_;
  if (!started()) return -1;
  const auto until = std::chrono::steady_clock::now() + limit;
  auto pause = 1ms;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      ended_ = true;
      // exit 3 gives 3; a SIGTERM ending gives 128 + SIGTERM.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // What it printed last may still be in the pipes: wait for the end of
      // its output, unless a process it started still holds the pipes open.
      std::unique_lock<std::mutex> lock(mu_);
      changed_.wait_for(lock, 2s, [this] { return drained_; });
      return status_;
    }
    // r is 0 while the child runs; an error other than EINTR gives -1.
    if (r < 0 && errno != EINTR) return -1;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return -1;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, until - now));
    // Pauses of 1, 2, 4, 8 then 16ms, never sleeping past the deadline.
    pause = std::min(pause * 2, 16ms);
  }
}

int Child::stop(int sig, std::chrono::milliseconds limit) {
  signal(sig);
  return wait(limit);
}

bool Child::running() { return started() && wait(0ms) < 0; }

int count(const std::string &hay, const std::string &needle) {
  int n = 0;
  // The search resumes after each match, so "aa" occurs twice in "aaaa".
  for (size_t at = hay.find(needle); at != std::string::npos;
       at = hay.find(needle, at + needle.size()))
    ++n;
  return n;
}

bool eventually(const std::function<bool()> &ready, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is checked once even with a zero limit, then every 5ms.
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool fileAppears(const std::string &path, std::chrono::milliseconds limit) {
  return eventually([&path] { return access(path.c_str(), F_OK) == 0; }, limit);
}

}  // namespace gwtest
