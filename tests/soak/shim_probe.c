/*
 * A small program for the time shim's tests, doing what the agent does with
 * time: a worker thread that sleeps while it holds a mutex, a main thread
 * that wants that mutex and waits for the thread to end, a child started
 * and waited for.  It prints what its clocks read at each step:
 *
 *   start T          time() at the start
 *   locked T         time() once the main thread has the mutex
 *   child S          the child's exit status
 *   uptime U         sysinfo's uptime
 *   end T
 *
 * With the argument "waits" it does what curl does with time instead: a
 * sleep and a poll of 100 s each on its steady clock, and prints how far
 * that clock and the wall clock went.
 */
#define _GNU_SOURCE
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t g_started_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_started = PTHREAD_COND_INITIALIZER;
static int g_holding;

static void *worker(void *arg) {
  (void)arg;
  pthread_mutex_lock(&g_lock);
  pthread_mutex_lock(&g_started_lock);
  g_holding = 1;
  pthread_cond_signal(&g_started);
  pthread_mutex_unlock(&g_started_lock);
  /* Held across a long sleep: the main thread's wait for it must not stop
   * time, or this sleep would never end. */
  sleep(100);
  pthread_mutex_unlock(&g_lock);
  return NULL;
}

static double steady(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int waits(void) {
  time_t wall = time(NULL);
  double start = steady();
  struct timespec hundred = {100, 0};
  nanosleep(&hundred, NULL);
  (void)poll(NULL, 0, 100000);
  printf("steady %.0f wall %lld\n", steady() - start, (long long)(time(NULL) - wall));
  return 0;
}

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "waits") == 0) return waits();
  printf("start %lld\n", (long long)time(NULL));
  pthread_t t;
  if (pthread_create(&t, NULL, worker, NULL) != 0) return 1;
  pthread_mutex_lock(&g_started_lock);
  while (!g_holding) pthread_cond_wait(&g_started, &g_started_lock);
  pthread_mutex_unlock(&g_started_lock);
  pthread_mutex_lock(&g_lock);
  printf("locked %lld\n", (long long)time(NULL));
  pthread_mutex_unlock(&g_lock);
  pthread_join(t, NULL);

  char *child[] = {"/bin/sh", "-c", "exit 3", NULL};
  pid_t pid;
  int status = 0;
  if (posix_spawn(&pid, "/bin/sh", NULL, NULL, child, environ) != 0) return 1;
  if (waitpid(pid, &status, 0) != pid) return 1;
  printf("child %d\n", WEXITSTATUS(status));

  struct sysinfo info;
  if (sysinfo(&info) == 0) printf("uptime %ld\n", info.uptime);
  struct timespec one = {3600, 0};
  nanosleep(&one, NULL);
  printf("end %lld\n", (long long)time(NULL));
  return 0;
}
