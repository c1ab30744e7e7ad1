/*
 * The system uptime under a test's control, for a program it runs
 * (LD_PRELOAD): sysinfo() answers as the kernel does, except that the uptime
 * is the decimal number in the file named by QORBE_UPTIME_FILE, when that
 * file can be read.  The agent reads its uptime through its clock seam from
 * sysinfo, so its idle sweep and app-client time-out follow the test's clock.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

__attribute__((visibility("default"))) int sysinfo(struct sysinfo *info) {
  if (syscall(SYS_sysinfo, info) != 0) return -1;
  const char *path = getenv("QORBE_UPTIME_FILE");
  if (!path) return 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n > 0) {
    text[n] = 0;
    info->uptime = strtol(text, NULL, 10);
  }
  return 0;
}
