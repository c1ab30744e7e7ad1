// Collects what the code under test prints on standard output (the plug-ins
// and the framework print with printf) while a Capture is alive.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace gwtest {

// The whole content of an open file, read from its start.
inline std::string fileText(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  off_t at = 0;
  while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return out;
}

class Capture {
 public:
  Capture() {
    std::fflush(stdout);
    saved_ = dup(1);
    file_ = memfd_create("capture", MFD_CLOEXEC);
    dup2(file_, 1);
  }
  ~Capture() {
    restore();
    if (file_ >= 0) close(file_);
  }
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;

  // Everything printed so far; ends the capture.
  std::string text() {
    restore();
    return fileText(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace gwtest
