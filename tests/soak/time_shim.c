/*
 * The soak's time shim, preloaded (LD_PRELOAD) into a program and its
 * children.  It plays one of three parts, named by FASTCLOCK_ROLE, over the
 * fast clock in the file FASTCLOCK (fast_clock.h):
 *
 * participant (the agent): every clock reads the virtual time; every sleep
 *   (nanosleep, clock_nanosleep, usleep, sleep) is a wait for a virtual
 *   deadline; each thread (pthread_create is wrapped) holds time while it
 *   runs.  A thread waiting for something that is not time lets time run
 *   meanwhile: on a contended mutex, a condition or a join, until the
 *   thread that unlocks, signals or ends wakes it in the clock in the same
 *   step (so time never slips past a thread woken but not yet running); in
 *   select or poll on descriptors, with its time-out real, since in the soak
 *   only an outside event (the phone app, whose run holds time) ends it.  A thread waiting for a
 * child (waitpid) holds time: the child runs at real speed, so a curl run, the download and the
 *   traceroute take no virtual time.  Every child it starts (posix_spawn) and
 *   its end (waitpid) go to the run log FASTCLOCK_RUNLOG, one JSON line each.
 *   Its children inherit the part "child".
 * child (curl, the download tool, traceroute, sh, killall): the programs
 *   named in FASTCLOCK_SCALED (curl) run their steady clocks and time-outs
 *   FASTCLOCK_SCALE times faster, so a server that never answers costs a
 *   fraction of a second, not curl's two minutes; their wall clock stays
 *   real, which is what certificates are judged by.  The others run as they
 *   are, so the download measures real transfers with its real time-outs.
 * observer (the simulator): the wall clock reads the virtual time (its
 *   record is stamped in the agent's time); all else is real.
 *
 * Without FASTCLOCK (or with a clock file that cannot be mapped) every call
 * is the C library's own.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "fast_clock.h"

#define EXPORT __attribute__((visibility("default")))
#define NS 1000000000LL

enum role { ROLE_NONE, ROLE_PARTICIPANT, ROLE_SCALED, ROLE_OBSERVER };

static enum role g_role = ROLE_NONE;
static struct fc_shared *g_clock;
static int64_t g_start_ns; /* a scaled child's real monotonic time at its start */
static int64_t g_scale = 1;
static int g_runlog = -1;
static pthread_key_t g_slot_key;
static __thread int t_slot = -1;

/* ---- The C library's own functions --------------------------------------- */

#define DECLARE_REAL(ret, name, ...)     \
  typedef ret (*name##_fn)(__VA_ARGS__); \
  static name##_fn real_##name;
DECLARE_REAL(int, clock_gettime, clockid_t, struct timespec *)
DECLARE_REAL(time_t, time, time_t *)
DECLARE_REAL(int, gettimeofday, struct timeval *, void *)
DECLARE_REAL(int, nanosleep, const struct timespec *, struct timespec *)
DECLARE_REAL(int, clock_nanosleep, clockid_t, int, const struct timespec *, struct timespec *)
DECLARE_REAL(int, select, int, fd_set *, fd_set *, fd_set *, struct timeval *)
DECLARE_REAL(int, pselect, int, fd_set *, fd_set *, fd_set *, const struct timespec *,
             const sigset_t *)
DECLARE_REAL(int, poll, struct pollfd *, nfds_t, int)
DECLARE_REAL(int, ppoll, struct pollfd *, nfds_t, const struct timespec *, const sigset_t *)
DECLARE_REAL(int, sysinfo, struct sysinfo *)
DECLARE_REAL(int, pthread_create, pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)
DECLARE_REAL(int, pthread_join, pthread_t, void **)
DECLARE_REAL(int, pthread_mutex_lock, pthread_mutex_t *)
DECLARE_REAL(int, pthread_mutex_trylock, pthread_mutex_t *)
DECLARE_REAL(int, pthread_mutex_unlock, pthread_mutex_t *)
DECLARE_REAL(int, pthread_cond_wait, pthread_cond_t *, pthread_mutex_t *)
DECLARE_REAL(int, pthread_cond_timedwait, pthread_cond_t *, pthread_mutex_t *,
             const struct timespec *)
DECLARE_REAL(int, pthread_cond_clockwait, pthread_cond_t *, pthread_mutex_t *, clockid_t,
             const struct timespec *)
DECLARE_REAL(int, pthread_cond_signal, pthread_cond_t *)
DECLARE_REAL(int, pthread_cond_broadcast, pthread_cond_t *)
DECLARE_REAL(int, posix_spawn, pid_t *, const char *, const posix_spawn_file_actions_t *,
             const posix_spawnattr_t *, char *const[], char *const[])
DECLARE_REAL(int, posix_spawnp, pid_t *, const char *, const posix_spawn_file_actions_t *,
             const posix_spawnattr_t *, char *const[], char *const[])
DECLARE_REAL(pid_t, waitpid, pid_t, int *, int)

#define RESOLVE(name)                                                   \
  do {                                                                  \
    if (!real_##name) real_##name = (name##_fn)dlsym(RTLD_NEXT, #name); \
  } while (0)

/* pthread_cond_timedwait and _wait have two versions in the C library; the
 * default one is the one a program links against today. */
static void *next_versioned(const char *name, const char *version) {
  void *f = dlvsym(RTLD_NEXT, name, version);
  return f ? f : dlsym(RTLD_NEXT, name);
}

static void resolve_all(void) {
  RESOLVE(clock_gettime);
  RESOLVE(time);
  RESOLVE(gettimeofday);
  RESOLVE(nanosleep);
  RESOLVE(clock_nanosleep);
  RESOLVE(select);
  RESOLVE(pselect);
  RESOLVE(poll);
  RESOLVE(ppoll);
  RESOLVE(sysinfo);
  RESOLVE(pthread_create);
  RESOLVE(pthread_join);
  RESOLVE(pthread_mutex_lock);
  RESOLVE(pthread_mutex_trylock);
  RESOLVE(pthread_mutex_unlock);
  if (!real_pthread_cond_wait)
    real_pthread_cond_wait =
        (pthread_cond_wait_fn)next_versioned("pthread_cond_wait", "GLIBC_2.3.2");
  if (!real_pthread_cond_timedwait)
    real_pthread_cond_timedwait =
        (pthread_cond_timedwait_fn)next_versioned("pthread_cond_timedwait", "GLIBC_2.3.2");
  RESOLVE(pthread_cond_clockwait);
  if (!real_pthread_cond_signal)
    real_pthread_cond_signal =
        (pthread_cond_signal_fn)next_versioned("pthread_cond_signal", "GLIBC_2.3.2");
  if (!real_pthread_cond_broadcast)
    real_pthread_cond_broadcast =
        (pthread_cond_broadcast_fn)next_versioned("pthread_cond_broadcast", "GLIBC_2.3.2");
  RESOLVE(posix_spawn);
  RESOLVE(posix_spawnp);
  RESOLVE(waitpid);
}

/* ---- Time ----------------------------------------------------------------- */

static int64_t real_ns(clockid_t id) {
  struct timespec t;
  RESOLVE(clock_gettime);
  if (real_clock_gettime(id, &t) != 0) return 0;
  return (int64_t)t.tv_sec * NS + t.tv_nsec;
}

static struct timespec to_timespec(int64_t ns) {
  struct timespec t = {(time_t)(ns / NS), (long)(ns % NS)};
  if (t.tv_nsec < 0) {
    t.tv_nsec += NS;
    t.tv_sec -= 1;
  }
  return t;
}

static int64_t from_timespec(const struct timespec *t) {
  return (int64_t)t->tv_sec * NS + t->tv_nsec;
}

static int is_wall(clockid_t id) {
  return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_TAI;
}

static int is_steady(clockid_t id) {
  return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_MONOTONIC_COARSE ||
         id == CLOCK_BOOTTIME;
}

/* The clock id's reading as this process sees it, or -1 when it stays the
 * real one. */
static int64_t virtual_clock(clockid_t id) {
  switch (g_role) {
    case ROLE_PARTICIPANT:
      if (is_wall(id)) return fc_now(g_clock);
      if (is_steady(id)) return fc_uptime(g_clock);
      return -1;
    case ROLE_OBSERVER:
      return is_wall(id) ? fc_now(g_clock) : -1;
    case ROLE_SCALED:
      /* The steady clocks run g_scale times faster from the start; the wall
       * clock stays real (certificates are judged by it). */
      if (!is_steady(id)) return -1;
      return real_ns(id) + (real_ns(CLOCK_MONOTONIC) - g_start_ns) * (g_scale - 1);
    default:
      return -1;
  }
}

EXPORT int clock_gettime(clockid_t id, struct timespec *ts) {
  int64_t v = virtual_clock(id);
  if (v < 0) {
    RESOLVE(clock_gettime);
    return real_clock_gettime(id, ts);
  }
  *ts = to_timespec(v);
  return 0;
}

EXPORT time_t time(time_t *out) {
  int64_t v = virtual_clock(CLOCK_REALTIME);
  if (v < 0) {
    RESOLVE(time);
    return real_time(out);
  }
  time_t t = (time_t)(v / NS);
  if (out) *out = t;
  return t;
}

EXPORT int gettimeofday(struct timeval *tv, void *tz) {
  int64_t v = virtual_clock(CLOCK_REALTIME);
  if (v < 0) {
    RESOLVE(gettimeofday);
    return real_gettimeofday(tv, tz);
  }
  tv->tv_sec = (time_t)(v / NS);
  tv->tv_usec = (suseconds_t)((v % NS) / 1000);
  return 0;
}

EXPORT int sysinfo(struct sysinfo *info) {
  RESOLVE(sysinfo);
  int rc = real_sysinfo(info);
  int64_t v = virtual_clock(CLOCK_BOOTTIME);
  if (rc == 0 && v >= 0) info->uptime = (long)((v + NS - 1) / NS);
  return rc;
}

/* ---- Waits ------------------------------------------------------------------ */

static int participates(void) { return g_role == ROLE_PARTICIPANT && t_slot >= 0; }

/* A participant's sleep of ns virtual nanoseconds. */
static void virtual_sleep(int64_t ns, const char *what) {
  if (ns <= 0) return;
  fc_sleep_until(g_clock, t_slot, fc_now(g_clock) + ns, what);
}

/* A scaled child's wait of ns virtual nanoseconds, in real nanoseconds. */
static int64_t scaled(int64_t ns) { return ns <= 0 ? ns : (ns + g_scale - 1) / g_scale; }

static int valid(const struct timespec *t) {
  return t && t->tv_sec >= 0 && t->tv_nsec >= 0 && t->tv_nsec < NS;
}

EXPORT int nanosleep(const struct timespec *req, struct timespec *rem) {
  RESOLVE(nanosleep);
  if (valid(req) && participates()) {
    virtual_sleep(from_timespec(req), "sleep");
    if (rem) rem->tv_sec = rem->tv_nsec = 0;
    return 0;
  }
  if (valid(req) && g_role == ROLE_SCALED) {
    struct timespec t = to_timespec(scaled(from_timespec(req)));
    return real_nanosleep(&t, rem);
  }
  return real_nanosleep(req, rem);
}

EXPORT int clock_nanosleep(clockid_t id, int flags, const struct timespec *req,
                           struct timespec *rem) {
  RESOLVE(clock_nanosleep);
  int64_t now = virtual_clock(id);
  if (now < 0 || !valid(req) || (!participates() && g_role != ROLE_SCALED))
    return real_clock_nanosleep(id, flags, req, rem);
  int64_t ns = from_timespec(req);
  if (flags & TIMER_ABSTIME) ns -= now;
  if (participates()) {
    virtual_sleep(ns, "sleep");
    if (rem && !(flags & TIMER_ABSTIME)) rem->tv_sec = rem->tv_nsec = 0;
    return 0;
  }
  if (ns <= 0) return 0;
  struct timespec t = to_timespec(scaled(ns));
  return real_clock_nanosleep(CLOCK_MONOTONIC, 0, &t, NULL);
}

EXPORT int usleep(useconds_t us) {
  struct timespec t = to_timespec((int64_t)us * 1000);
  return nanosleep(&t, NULL);
}

EXPORT unsigned sleep(unsigned seconds) {
  struct timespec t = to_timespec((int64_t)seconds * NS);
  return nanosleep(&t, NULL) == 0 ? 0 : seconds;
}

/* A participant's wait on descriptors: out of time while it lasts. */
#define OUT_OF_TIME(what, call)    \
  do {                             \
    fc_out(g_clock, t_slot, what); \
    int rc_ = (call);              \
    int errno_ = errno;            \
    fc_in(g_clock, t_slot);        \
    errno = errno_;                \
    return rc_;                    \
  } while (0)

static int zero_timeval(const struct timeval *t) { return t && t->tv_sec == 0 && t->tv_usec == 0; }
static int zero_timespec(const struct timespec *t) {
  return t && t->tv_sec == 0 && t->tv_nsec == 0;
}

EXPORT int select(int n, fd_set *r, fd_set *w, fd_set *e, struct timeval *timeout) {
  RESOLVE(select);
  if (participates() && !zero_timeval(timeout))
    OUT_OF_TIME("select", real_select(n, r, w, e, timeout));
  if (g_role == ROLE_SCALED && timeout && timeout->tv_sec >= 0 && timeout->tv_usec >= 0) {
    int64_t us = scaled((int64_t)timeout->tv_sec * 1000000 + timeout->tv_usec);
    struct timeval t = {(time_t)(us / 1000000), (suseconds_t)(us % 1000000)};
    return real_select(n, r, w, e, &t);
  }
  return real_select(n, r, w, e, timeout);
}

EXPORT int pselect(int n, fd_set *r, fd_set *w, fd_set *e, const struct timespec *timeout,
                   const sigset_t *mask) {
  RESOLVE(pselect);
  if (participates() && !zero_timespec(timeout))
    OUT_OF_TIME("select", real_pselect(n, r, w, e, timeout, mask));
  if (g_role == ROLE_SCALED && valid(timeout)) {
    struct timespec t = to_timespec(scaled(from_timespec(timeout)));
    return real_pselect(n, r, w, e, &t, mask);
  }
  return real_pselect(n, r, w, e, timeout, mask);
}

EXPORT int poll(struct pollfd *fds, nfds_t n, int timeout) {
  RESOLVE(poll);
  if (participates() && timeout != 0) OUT_OF_TIME("poll", real_poll(fds, n, timeout));
  if (g_role == ROLE_SCALED && timeout > 0) timeout = (int)((timeout + g_scale - 1) / g_scale);
  return real_poll(fds, n, timeout);
}

EXPORT int ppoll(struct pollfd *fds, nfds_t n, const struct timespec *timeout,
                 const sigset_t *mask) {
  RESOLVE(ppoll);
  if (participates() && !zero_timespec(timeout))
    OUT_OF_TIME("poll", real_ppoll(fds, n, timeout, mask));
  if (g_role == ROLE_SCALED && valid(timeout)) {
    struct timespec t = to_timespec(scaled(from_timespec(timeout)));
    return real_ppoll(fds, n, &t, mask);
  }
  return real_ppoll(fds, n, timeout, mask);
}

/* Threads of this process now waiting on a mutex, a condition or a join:
 * only while there are some does an unlock or a signal look for them. */
static int g_waiters;

/* A real deadline `ms` milliseconds ahead on `id`, for waits in slices. */
static struct timespec real_after(clockid_t id, int ms) {
  return to_timespec(real_ns(id) + (int64_t)ms * 1000000);
}

enum { SLICE_MS = 5 };

/* Asked under the clock's lock, where an unlock's wake-up cannot slip in
 * between: the mutex is free after all (and now this thread's). */
static int mutex_taken(struct fc_shared *c, void *m) {
  (void)c;
  return real_pthread_mutex_trylock(m) == 0;
}

/* Likewise: the thread to join has already ended (it no longer has a slot). */
static int thread_ended(struct fc_shared *c, void *thread) {
  pid_t pid = getpid();
  for (int32_t i = 0; i < c->used; ++i)
    if (__atomic_load_n(&c->slots[i].state, __ATOMIC_ACQUIRE) != FC_FREE &&
        c->slots[i].pid == pid && c->slots[i].self == *(uint64_t *)thread)
      return 0;
  return 1;
}

EXPORT int pthread_mutex_lock(pthread_mutex_t *m) {
  RESOLVE(pthread_mutex_lock);
  RESOLVE(pthread_mutex_trylock);
  if (!participates()) return real_pthread_mutex_lock(m);
  int rc = real_pthread_mutex_trylock(m);
  if (rc != EBUSY) return rc;
  /* Contended: out of time until an unlock wakes this thread, in slices,
   * since another thread may take the mutex first (and sleep holding it). */
  __atomic_add_fetch(&g_waiters, 1, __ATOMIC_ACQ_REL);
  const uint64_t on = (uint64_t)(uintptr_t)m;
  if (fc_wait(g_clock, t_slot, "mutex", 0, on, 0, mutex_taken, m)) {
    __atomic_sub_fetch(&g_waiters, 1, __ATOMIC_ACQ_REL);
    return 0;
  }
  for (;;) {
    struct timespec until = real_after(CLOCK_REALTIME, SLICE_MS);
    rc = pthread_mutex_timedlock(m, &until);
    if (rc != ETIMEDOUT) break;
    /* Woken, yet another thread took it: wait again, unless it is free now. */
    if (fc_is_busy(g_clock, t_slot) &&
        fc_wait(g_clock, t_slot, "mutex", 0, on, 0, mutex_taken, m)) {
      rc = 0;
      break;
    }
  }
  __atomic_sub_fetch(&g_waiters, 1, __ATOMIC_ACQ_REL);
  fc_in(g_clock, t_slot);
  return rc;
}

EXPORT int pthread_mutex_unlock(pthread_mutex_t *m) {
  RESOLVE(pthread_mutex_unlock);
  int rc = real_pthread_mutex_unlock(m);
  if (rc == 0 && g_role == ROLE_PARTICIPANT && __atomic_load_n(&g_waiters, __ATOMIC_ACQUIRE) > 0)
    (void)fc_wake_on(g_clock, getpid(), (uint64_t)(uintptr_t)m);
  return rc;
}

/* A wait on a condition, untimed (deadline NULL) or until a virtual
 * deadline on clock id.  The condition is the clock's own: the thread waits
 * in its slot until a signal or broadcast on the condition (which wakes
 * every waiter on it, some of them for no reason, as callers of a
 * condition wait are prepared for) or the deadline makes it BUSY.  The
 * mutex is released and taken again through the clock too, so that a thread
 * waiting for it is woken in the same step; the real condition is never
 * waited on. */
static int cond_wait(pthread_cond_t *cond, pthread_mutex_t *m, clockid_t id,
                     const struct timespec *deadline) {
  int64_t wake = 0;
  if (deadline) {
    wake = fc_now(g_clock) + (from_timespec(deadline) - virtual_clock(id));
    if (wake <= fc_now(g_clock)) return ETIMEDOUT;
  }
  __atomic_add_fetch(&g_waiters, 1, __ATOMIC_ACQ_REL);
  if (fc_wait(g_clock, t_slot, "cond", wake, (uint64_t)(uintptr_t)cond, (uint64_t)(uintptr_t)m,
              NULL, NULL)) {
    __atomic_sub_fetch(&g_waiters, 1, __ATOMIC_ACQ_REL);
    return ETIMEDOUT;
  }
  real_pthread_mutex_unlock(m);
  (void)fc_sleep_wait(g_clock, t_slot, -1);
  __atomic_sub_fetch(&g_waiters, 1, __ATOMIC_ACQ_REL);
  int timedOut = deadline && fc_now(g_clock) >= wake;
  int rc = pthread_mutex_lock(m);
  return rc != 0 ? rc : timedOut ? ETIMEDOUT : 0;
}

EXPORT int pthread_cond_wait(pthread_cond_t *cond, pthread_mutex_t *m) {
  if (!real_pthread_cond_wait || !real_pthread_cond_clockwait) resolve_all();
  if (!participates()) return real_pthread_cond_wait(cond, m);
  return cond_wait(cond, m, CLOCK_REALTIME, NULL);
}

EXPORT int pthread_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *m,
                                  const struct timespec *deadline) {
  if (!real_pthread_cond_timedwait || !real_pthread_cond_clockwait) resolve_all();
  if (!participates() || !valid(deadline)) return real_pthread_cond_timedwait(cond, m, deadline);
  /* A condition's own clock is the wall clock unless it was set up
   * otherwise; the programs here leave it so. */
  return cond_wait(cond, m, CLOCK_REALTIME, deadline);
}

EXPORT int pthread_cond_clockwait(pthread_cond_t *cond, pthread_mutex_t *m, clockid_t id,
                                  const struct timespec *deadline) {
  RESOLVE(pthread_cond_clockwait);
  if (!participates() || !valid(deadline) || virtual_clock(id) < 0)
    return real_pthread_cond_clockwait(cond, m, id, deadline);
  return cond_wait(cond, m, id, deadline);
}

static void wake_waiters_on(const void *what) {
  if (g_role == ROLE_PARTICIPANT && __atomic_load_n(&g_waiters, __ATOMIC_ACQUIRE) > 0)
    (void)fc_wake_on(g_clock, getpid(), (uint64_t)(uintptr_t)what);
}

EXPORT int pthread_cond_signal(pthread_cond_t *cond) {
  if (!real_pthread_cond_signal) resolve_all();
  int rc = real_pthread_cond_signal(cond);
  wake_waiters_on(cond);
  return rc;
}

EXPORT int pthread_cond_broadcast(pthread_cond_t *cond) {
  if (!real_pthread_cond_broadcast) resolve_all();
  int rc = real_pthread_cond_broadcast(cond);
  wake_waiters_on(cond);
  return rc;
}

EXPORT int pthread_join(pthread_t thread, void **result) {
  RESOLVE(pthread_join);
  if (!participates()) return real_pthread_join(thread, result);
  /* The thread's end wakes this one (slot_done), in the same step. */
  uint64_t self = (uint64_t)thread;
  __atomic_add_fetch(&g_waiters, 1, __ATOMIC_ACQ_REL);
  int over = fc_wait(g_clock, t_slot, "join", 0, self, 0, thread_ended, &self);
  int rc = real_pthread_join(thread, result);
  __atomic_sub_fetch(&g_waiters, 1, __ATOMIC_ACQ_REL);
  if (!over) fc_in(g_clock, t_slot);
  return rc;
}

/* ---- Threads ---------------------------------------------------------------- */

struct start {
  void *(*body)(void *);
  void *arg;
  int slot;
};

static void slot_done(void *value) {
  int slot = (int)(intptr_t)value - 1;
  t_slot = -1;
  if (slot >= 0 && g_clock) fc_leave_waking(g_clock, slot, (uint64_t)pthread_self());
}

static void *thread_start(void *arg) {
  struct start s = *(struct start *)arg;
  free(arg);
  if (s.slot >= 0) {
    t_slot = s.slot;
    __atomic_store_n(&g_clock->slots[s.slot].tid, (int32_t)gettid(), __ATOMIC_RELEASE);
    __atomic_store_n(&g_clock->slots[s.slot].self, (uint64_t)pthread_self(), __ATOMIC_RELEASE);
    (void)pthread_setspecific(g_slot_key, (void *)(intptr_t)(s.slot + 1));
  }
  return s.body(s.arg);
}

EXPORT int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*body)(void *),
                          void *arg) {
  RESOLVE(pthread_create);
  if (g_role != ROLE_PARTICIPANT) return real_pthread_create(thread, attr, body, arg);
  struct start *s = malloc(sizeof *s);
  if (!s) return EAGAIN;
  s->body = body;
  s->arg = arg;
  /* The new thread holds time from now on: until it first sleeps, time
   * cannot pass it by.  Its slot names this thread until it names itself. */
  s->slot = fc_join(g_clock, getpid(), gettid());
  int rc = real_pthread_create(thread, attr, thread_start, s);
  if (rc != 0) {
    if (s->slot >= 0) fc_leave(g_clock, s->slot);
    free(s);
  }
  return rc;
}

/* ---- The run log: every child and its end ---------------------------------- */

struct line {
  char *buf;
  size_t len, cap;
  int cut;
};

static void put(struct line *l, const char *text, size_t n) {
  if (l->len + n + 8 > l->cap) {
    l->cut = 1;
    return;
  }
  memcpy(l->buf + l->len, text, n);
  l->len += n;
}

static void putf(struct line *l, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void putf(struct line *l, const char *fmt, ...) {
  char tmp[128];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(tmp, sizeof tmp, fmt, ap);
  va_end(ap);
  if (n > 0) put(l, tmp, (size_t)n < sizeof tmp ? (size_t)n : sizeof tmp - 1);
}

static void put_string(struct line *l, const char *s) {
  put(l, "\"", 1);
  for (; *s && !l->cut; ++s) {
    unsigned char ch = (unsigned char)*s;
    if (ch == '"' || ch == '\\') {
      char esc[2] = {'\\', (char)ch};
      put(l, esc, 2);
    } else if (ch < 0x20 || ch == 0x7f) {
      putf(l, "\\u%04x", ch);
    } else {
      put(l, (const char *)&ch, 1);
    }
  }
  put(l, "\"", 1);
}

static void write_line(struct line *l) {
  if (l->cut) {
    /* Too long to keep whole: the line says so and ends valid. */
    l->len = 0;
    l->cut = 0;
    putf(l, "{\"ev\":\"cut\"}");
  }
  l->buf[l->len++] = '\n';
  (void)!write(g_runlog, l->buf, l->len);
}

#define RUNLOG_LINE_MAX (64 * 1024)

static void log_spawn(pid_t pid, char *const argv[]) {
  char *buf = malloc(RUNLOG_LINE_MAX);
  if (!buf) return;
  struct line l = {buf, 0, RUNLOG_LINE_MAX, 0};
  putf(&l, "{\"ev\":\"spawn\",\"t\":%lld,\"pid\":%d,\"argv\":[",
       (long long)(fc_now(g_clock) / 1000000), (int)pid);
  for (int i = 0; argv && argv[i]; ++i) {
    if (i) put(&l, ",", 1);
    put_string(&l, argv[i]);
  }
  put(&l, "]}", 2);
  write_line(&l);
  free(buf);
}

static void log_exit(pid_t pid, int status) {
  char buf[160];
  struct line l = {buf, 0, sizeof buf, 0};
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  putf(&l, "{\"ev\":\"exit\",\"t\":%lld,\"pid\":%d,\"status\":%d}",
       (long long)(fc_now(g_clock) / 1000000), (int)pid, code);
  write_line(&l);
}

EXPORT int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                       const posix_spawnattr_t *attr, char *const argv[], char *const envp[]) {
  RESOLVE(posix_spawn);
  pid_t child = -1;
  int rc = real_posix_spawn(&child, path, actions, attr, argv, envp);
  if (pid) *pid = child;
  if (rc == 0 && g_role == ROLE_PARTICIPANT && g_runlog >= 0) log_spawn(child, argv);
  return rc;
}

EXPORT int posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                        const posix_spawnattr_t *attr, char *const argv[], char *const envp[]) {
  RESOLVE(posix_spawnp);
  pid_t child = -1;
  int rc = real_posix_spawnp(&child, file, actions, attr, argv, envp);
  if (pid) *pid = child;
  if (rc == 0 && g_role == ROLE_PARTICIPANT && g_runlog >= 0) log_spawn(child, argv);
  return rc;
}

EXPORT pid_t waitpid(pid_t pid, int *status, int options) {
  RESOLVE(waitpid);
  int got = 0;
  pid_t rc = real_waitpid(pid, &got, options);
  if (status) *status = got;
  if (rc > 0 && g_role == ROLE_PARTICIPANT && g_runlog >= 0 && (WIFEXITED(got) || WIFSIGNALED(got)))
    log_exit(rc, got);
  return rc;
}

/* ---- Start and end -------------------------------------------------------- */

static int named_in(const char *list, const char *name) {
  size_t n = strlen(name);
  for (const char *p = list; p && *p;) {
    const char *end = strchr(p, ',');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    if (len == n && strncmp(p, name, n) == 0) return 1;
    p = end ? end + 1 : NULL;
  }
  return 0;
}

__attribute__((constructor)) static void shim_start(void) {
  resolve_all();
  const char *role = getenv("FASTCLOCK_ROLE");
  if (!role) return;
  if (strcmp(role, "child") == 0) {
    long scale = getenv("FASTCLOCK_SCALE") ? strtol(getenv("FASTCLOCK_SCALE"), NULL, 10) : 0;
    if (scale > 1 && scale <= 1000000 &&
        named_in(getenv("FASTCLOCK_SCALED"), program_invocation_short_name)) {
      g_scale = scale;
      g_start_ns = real_ns(CLOCK_MONOTONIC);
      g_role = ROLE_SCALED;
    }
    return;
  }
  const char *path = getenv("FASTCLOCK");
  int participant = strcmp(role, "participant") == 0;
  if (!path || !(g_clock = fc_attach(path, participant))) return;
  if (participant) {
    static const struct fc_lock_ops ops = {0, 0};
    struct fc_lock_ops real = ops;
    real.lock = real_pthread_mutex_lock;
    real.unlock = real_pthread_mutex_unlock;
    fc_set_lock_ops(&real);
    if (pthread_key_create(&g_slot_key, slot_done) != 0) return;
    t_slot = fc_join(g_clock, getpid(), gettid());
    if (t_slot < 0) return;
    g_clock->slots[t_slot].self = (uint64_t)pthread_self();
    const char *log = getenv("FASTCLOCK_RUNLOG");
    if (log) g_runlog = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    /* What this process starts is a child of the clock, not a participant. */
    setenv("FASTCLOCK_ROLE", "child", 1);
    g_role = ROLE_PARTICIPANT;
  } else if (strcmp(role, "observer") == 0) {
    g_role = ROLE_OBSERVER;
  }
}

__attribute__((destructor)) static void shim_end(void) {
  if (g_role == ROLE_PARTICIPANT) fc_leave_pid(g_clock, getpid());
}
