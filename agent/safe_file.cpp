/*
 * Wraps the file calls for the agent's exchange files. create and prepare remake a name with
 * O_EXCL and without following links. openRead and readAll read regular files only, up to a cap.
 * waitFor and readOutput poll on the agent's clock until a writer's file appears.
 */
#include "safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "clock.h"
#include "log.h"

namespace qorbe::files {

void remove(const char *path) { (void)unlink(path); }

int create(const char *path) {
  // Someone racing us for the name can win a round, not the name: retry a few
  // times, then count the run as failed.
  for (int attempt = 0; attempt < 4; ++attempt) {
    (void)unlink(path);
    // If anything, a symlink included, reappears at the name after the unlink, this fails with
    // EEXIST and another round starts. Any other error ends at once.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

bool prepare(const char *path) {
  int fd = create(path);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool exists(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

bool waitFor(const char *path, int32_t startTime) {
  while (!exists(path)) {
    if (clock::now() - startTime >= 31) return false;
    clock::sleep(1);
  }
  return true;
}

int openRead(const char *path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO at the name; fstat then refuses that FIFO and
  // anything else that is not a regular file.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool readAll(int fd, size_t cap, std::string &out, bool *tooLarge) {
  out.clear();
  if (tooLarge) *tooLarge = false;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    // The cap is checked before appending, so out keeps only the chunks read before the one that
    // would pass it.
    if (out.size() + static_cast<size_t>(n) > cap) {
      if (tooLarge) *tooLarge = true;
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

int readOutput(const char *path, size_t cap, const char *who, bool missingEnds, std::string &text) {
  int fd = -1;
  for (int failed = 0; (fd = openRead(path)) < 0;) {
    if (missingEnds && errno == ENOENT) return ENOENT;
    clock::sleepMs(500);
    if (++failed >= 4) {
      log("%sOpen result file failed, give up\n", who);
      return -1;
    }
    log("%sOpen result file failed, try again. cnt=%d\n", who, failed);
  }
  bool tooLarge = false;
  // An oversize file keeps its leading chunks and only a read error empties the text; both still
  // return 0.
  if (!readAll(fd, cap, text, &tooLarge) && !tooLarge) text.clear();
  close(fd);
  return 0;
}

}  // namespace qorbe::files
