/*
 * The system uptime under a test's control, for a program it runs
 * (LD_PRELOAD): the boot-time clock reads as the decimal number of seconds in
 * the file named by QORBE_UPTIME_FILE, when that file can be read; every
 * other clock, and this one without the file, reads as the system's.  The
 * agent reads its uptime through its clock seam from the boot-time clock, so
 * its idle sweep and app-client time-out follow the test's clock.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef int (*ClockGettime)(clockid_t, struct timespec *);

__attribute__((visibility("default"))) int clock_gettime(clockid_t id, struct timespec *ts) {
  static ClockGettime real;
  if (!real) real = (ClockGettime)dlsym(RTLD_NEXT, "clock_gettime");
  const char *path = id == CLOCK_BOOTTIME ? getenv("QORBE_UPTIME_FILE") : NULL;
  if (path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char text[32];
      ssize_t n = read(fd, text, sizeof text - 1);
      close(fd);
      if (n > 0) {
        text[n] = 0;
        ts->tv_sec = strtol(text, NULL, 10);
        ts->tv_nsec = 0;
        return 0;
      }
    }
  }
  return real(id, ts);
}
