/*
 * Time under the tests' control for a program they run (LD_PRELOAD):
 * sleep() takes MW_TIMESHIM_MS_PER_S milliseconds a second (10 unless set),
 * alarm() arms nothing -- the test sends SIGALRM when it wants time to have
 * passed -- and both append "PID sleep|alarm SECONDS" to MW_TIMESHIM_LOG.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static void note(const char *what, unsigned seconds) {
  const char *path = getenv("MW_TIMESHIM_LOG");
  if (!path) return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[64];
  const int n = snprintf(line, sizeof line, "%d %s %u\n", (int)getpid(), what, seconds);
  if (n > 0) (void)!write(fd, line, (size_t)n);
  close(fd);
}

__attribute__((visibility("default"))) unsigned int sleep(unsigned int seconds) {
  note("sleep", seconds);
  const char *scale = getenv("MW_TIMESHIM_MS_PER_S");
  const long ms = (long)seconds * (scale ? atol(scale) : 10);
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  (void)nanosleep(&ts, NULL);
  return 0;
}

__attribute__((visibility("default"))) unsigned int alarm(unsigned int seconds) {
  note("alarm", seconds);
  return 0;
}
