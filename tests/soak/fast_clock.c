/* The soak's fast clock; see fast_clock.h. */
#define _GNU_SOURCE
#include "fast_clock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/futex.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* Defaults to the plain pthread lock and unlock; fc_set_lock_ops can swap the pair, and lock()
   still treats an EOWNERDEAD result from whatever it calls as a dead holder. */
static struct fc_lock_ops g_ops = {pthread_mutex_lock, pthread_mutex_unlock};

/* A null argument keeps the current pair. The pair is copied, so the caller's struct need not
   outlive the call. */
void fc_set_lock_ops(const struct fc_lock_ops *ops) {
  if (ops) g_ops = *ops;
}

static void lock(struct fc_shared *c) {
  /* A process that died holding the lock (the agent ends on SIGINT with
   * _exit, wherever it is) leaves nothing half-done: every change below is
   * one store, so the data are consistent as they stand. */
  if (g_ops.lock(&c->lock) == EOWNERDEAD) pthread_mutex_consistent(&c->lock);
}

static void unlock(struct fc_shared *c) { g_ops.unlock(&c->lock); }

static int32_t load_state(const struct fc_slot *s) {
  return __atomic_load_n(&s->state, __ATOMIC_ACQUIRE);
}

static void set_state(struct fc_slot *s, int32_t state) {
  __atomic_store_n(&s->state, state, __ATOMIC_RELEASE);
}

/* Bumping the word before FUTEX_WAKE matters: a waiter in fc_sleep_wait that read the old value
   then finds it changed, so its FUTEX_WAIT returns at once instead of sleeping past this wake. */
static void futex_wake(uint32_t *word) {
  __atomic_add_fetch(word, 1, __ATOMIC_RELEASE);
  syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, NULL, NULL, 0);
}

/* Copies at most sizeof what - 1 bytes and always terminates. A null or empty description gives an
   empty string. */
static void set_what(struct fc_slot *s, const char *what) {
  size_t n = what ? strnlen(what, sizeof s->what - 1) : 0;
  if (n) memcpy(s->what, what, n);
  s->what[n] = 0;
}

/* Under the lock: when no slot is BUSY, time jumps to the earliest deadline
 * and wakes every sleeper due by then. */
static void advance(struct fc_shared *c) {
  int64_t earliest = INT64_MAX;
  for (int32_t i = 0; i < c->used; ++i) {
    int32_t state = load_state(&c->slots[i]);
    if (state == FC_BUSY) return;
    if (state == FC_TIMED && c->slots[i].wake_ns < earliest) earliest = c->slots[i].wake_ns;
  }
  /* With no TIMED slot (every used slot FREE or OUT), the clock stands still until some thread
     joins, returns or is woken. */
  if (earliest == INT64_MAX) return;
  /* Time only moves forward. For example, with now at 100 s and TIMED slots due at 160 s and 700
     s, now becomes 160 s and advances counts one jump; only the first sleeper wakes. */
  if (earliest > c->now_ns) {
    __atomic_store_n(&c->now_ns, earliest, __ATOMIC_RELEASE);
    ++c->advances;
  }
  for (int32_t i = 0; i < c->used; ++i) {
    struct fc_slot *s = &c->slots[i];
    /* Each woken slot turns BUSY before its wake, so the next advance sees it running and waits
       for it to sleep or leave. */
    if (load_state(s) == FC_TIMED && s->wake_ns <= c->now_ns) {
      set_state(s, FC_BUSY);
      futex_wake(&s->futex);
    }
  }
}

/* Process-shared so every process mapping the file can take the lock; robust so a holder's death
   shows up as EOWNERDEAD rather than a lock held forever. */
static int init_lock(pthread_mutex_t *m) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return -1;
  int rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (rc == 0) rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (rc == 0) rc = pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc == 0 ? 0 : -1;
}

/* Any old file is unlinked and a fresh one created exclusively. If sizing or mapping fails, the
   failing step's errno is kept across close(). */
struct fc_shared *fc_create(const char *path, int64_t now_ns, int64_t uptime_ns) {
  (void)unlink(path);
  int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return NULL;
  struct fc_shared *c = NULL;
  if (ftruncate(fd, sizeof *c) == 0) {
    void *map = mmap(NULL, sizeof *c, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) c = map;
  }
  int saved = errno;
  close(fd);
  if (!c) {
    errno = saved;
    return NULL;
  }
  memset(c, 0, sizeof *c);
  if (init_lock(&c->lock) != 0) {
    munmap(c, sizeof *c);
    errno = EINVAL;
    return NULL;
  }
  c->now_ns = now_ns;
  /* Keeps fc_uptime moving with the virtual clock. For example, now 1000 s and uptime 50 s give
     boot 950 s; after a jump to 1600 s, the uptime reads 650 s. */
  c->boot_ns = now_ns - uptime_ns;
  c->version = FC_VERSION;
  /* The magic is stored last with release, so an attacher that sees it also sees the lock, clock
     and version set above. */
  __atomic_store_n(&c->magic, FC_MAGIC, __ATOMIC_RELEASE);
  return c;
}

/* Rejects a file whose size is not exactly one fc_shared, or whose magic or version differ,
   including one fc_create has not finished. */
struct fc_shared *fc_attach(const char *path, int writable) {
  int fd = open(path, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return NULL;
  struct stat st;
  struct fc_shared *c = NULL;
  if (fstat(fd, &st) == 0 && (size_t)st.st_size == sizeof *c) {
    void *map =
        mmap(NULL, sizeof *c, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) c = map;
  }
  close(fd);
  if (c && (__atomic_load_n(&c->magic, __ATOMIC_ACQUIRE) != FC_MAGIC || c->version != FC_VERSION)) {
    munmap(c, sizeof *c);
    c = NULL;
  }
  return c;
}

int64_t fc_now(const struct fc_shared *c) { return __atomic_load_n(&c->now_ns, __ATOMIC_ACQUIRE); }

int64_t fc_uptime(const struct fc_shared *c) { return fc_now(c) - c->boot_ns; }

/* Takes the first FREE slot and starts it BUSY, so the clock cannot jump while the new thread
   runs. used grows to cover the slot. Returns -1 when all FC_SLOTS are taken. */
int fc_join(struct fc_shared *c, pid_t pid, pid_t tid) {
  lock(c);
  int slot = -1;
  for (int32_t i = 0; i < FC_SLOTS; ++i) {
    if (load_state(&c->slots[i]) != FC_FREE) continue;
    struct fc_slot *s = &c->slots[i];
    s->pid = pid;
    s->tid = tid;
    s->wake_ns = 0;
    s->on = 0;
    s->self = 0;
    set_what(s, "run");
    set_state(s, FC_BUSY);
    if (i >= c->used) c->used = i + 1;
    slot = i;
    break;
  }
  unlock(c);
  return slot;
}

/* The leaver may have been the last BUSY slot, so advance runs after freeing it. */
void fc_leave(struct fc_shared *c, int slot) {
  if (slot < 0 || slot >= FC_SLOTS) return;
  lock(c);
  set_state(&c->slots[slot], FC_FREE);
  advance(c);
  unlock(c);
}

/* Frees every slot of one process, whatever its state. */
void fc_leave_pid(struct fc_shared *c, pid_t pid) {
  lock(c);
  for (int32_t i = 0; i < c->used; ++i)
    if (load_state(&c->slots[i]) != FC_FREE && c->slots[i].pid == pid)
      set_state(&c->slots[i], FC_FREE);
  advance(c);
  unlock(c);
}

/* Registers a TIMED sleep without blocking. If wake_ns has already passed, fc_wait changes
   nothing, so the slot stays BUSY and fc_sleep_wait returns at once. */
void fc_sleep_begin(struct fc_shared *c, int slot, int64_t wake_ns, const char *what) {
  (void)fc_wait(c, slot, what, wake_ns, 0, 0, NULL, NULL);
}

int fc_is_busy(const struct fc_shared *c, int slot) {
  return load_state(&c->slots[slot]) == FC_BUSY;
}

/* Returns 1 once the slot is BUSY. With real_ms below zero it waits without limit; otherwise it
   returns 0 after real_ms of real time. For example, 1500 ms adds 1 s and 500 000 000 ns, with a
   carry when the nanoseconds pass one second. */
int fc_sleep_wait(struct fc_shared *c, int slot, int real_ms) {
  struct fc_slot *s = &c->slots[slot];
  struct timespec until = {0, 0};
  if (real_ms >= 0) {
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += real_ms / 1000;
    until.tv_nsec += (long)(real_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
  }
  for (;;) {
    /* The word is read before the state, so a wake landing between the two changes the word and
       the FUTEX_WAIT below fails instead of blocking. */
    uint32_t seen = __atomic_load_n(&s->futex, __ATOMIC_ACQUIRE);
    if (load_state(s) == FC_BUSY) return 1;
    struct timespec left = {0, 0};
    if (real_ms >= 0) {
      struct timespec t;
      clock_gettime(CLOCK_MONOTONIC, &t);
      /* The remaining real time is recomputed on each pass, because any early return restarts the
         wait. */
      int64_t ns = (int64_t)(until.tv_sec - t.tv_sec) * 1000000000 + (until.tv_nsec - t.tv_nsec);
      if (ns <= 0) return 0;
      left.tv_sec = (time_t)(ns / 1000000000);
      left.tv_nsec = (long)(ns % 1000000000);
    }
    syscall(SYS_futex, &s->futex, FUTEX_WAIT, seen, real_ms >= 0 ? &left : NULL, NULL, 0);
  }
}

void fc_sleep_until(struct fc_shared *c, int slot, int64_t wake_ns, const char *what) {
  fc_sleep_begin(c, slot, wake_ns, what);
  (void)fc_sleep_wait(c, slot, -1);
}

/* Returns 1 if the sleep was already over (the slot was not TIMED). Either way the slot ends BUSY
   with its key cleared, so wake_on can no longer match it. */
int fc_sleep_cancel(struct fc_shared *c, int slot) {
  struct fc_slot *s = &c->slots[slot];
  lock(c);
  int due = load_state(s) != FC_TIMED;
  s->on = 0;
  set_state(s, FC_BUSY);
  unlock(c);
  return due;
}

void fc_out_on(struct fc_shared *c, int slot, const char *what, uint64_t on) {
  (void)fc_wait(c, slot, what, 0, on, 0, NULL, NULL);
}

void fc_out(struct fc_shared *c, int slot, const char *what) { fc_out_on(c, slot, what, 0); }

/* Marks the slot running again without waiting, which freezes the clock until it sleeps or leaves. */
void fc_in(struct fc_shared *c, int slot) {
  struct fc_slot *s = &c->slots[slot];
  lock(c);
  s->on = 0;
  set_what(s, "run");
  set_state(s, FC_BUSY);
  unlock(c);
}

/* Under the lock. */
static int wake_on(struct fc_shared *c, pid_t pid, uint64_t on) {
  int woken = 0;
  for (int32_t i = 0; on && i < c->used; ++i) {
    struct fc_slot *s = &c->slots[i];
    int32_t state = load_state(s);
    if ((state == FC_OUT || state == FC_TIMED) && s->pid == pid && s->on == on) {
      s->on = 0;
      set_state(s, FC_BUSY);
      futex_wake(&s->futex);
      ++woken;
    }
  }
  return woken;
}

/* The ready test, the deadline test and the parking share one lock hold, so no wake can slip in
   between. When over, it returns 1 and leaves the slot BUSY; for example, wake_ns 5 s with now at
   5 s is over. */
int fc_wait(struct fc_shared *c, int slot, const char *what, int64_t wake_ns, uint64_t on,
            uint64_t hand_over, int (*ready)(struct fc_shared *, void *), void *arg) {
  struct fc_slot *s = &c->slots[slot];
  lock(c);
  int over = (ready && ready(c, arg)) || (wake_ns > 0 && wake_ns <= c->now_ns);
  if (!over) {
    (void)wake_on(c, s->pid, hand_over);
    s->on = on;
    s->wake_ns = wake_ns;
    set_what(s, what);
    set_state(s, wake_ns > 0 ? FC_TIMED : FC_OUT);
    advance(c);
  }
  unlock(c);
  return over;
}

int fc_wake_on(struct fc_shared *c, pid_t pid, uint64_t on) {
  lock(c);
  int woken = wake_on(c, pid, on);
  unlock(c);
  return woken;
}

/* Wakes and frees under one lock hold: the woken slots are BUSY before advance, so time waits for
   them. */
void fc_leave_waking(struct fc_shared *c, int slot, uint64_t on) {
  if (slot < 0 || slot >= FC_SLOTS) return;
  lock(c);
  (void)wake_on(c, c->slots[slot].pid, on);
  set_state(&c->slots[slot], FC_FREE);
  advance(c);
  unlock(c);
}

/* Any stat failure counts as the thread being gone. */
static int thread_exists(pid_t pid, pid_t tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task/%d", (int)pid, (int)tid);
  struct stat st;
  return stat(path, &st) == 0;
}

int fc_reclaim(struct fc_shared *c) {
  int freed = 0;
  lock(c);
  for (int32_t i = 0; i < c->used; ++i) {
    struct fc_slot *s = &c->slots[i];
    if (load_state(s) != FC_FREE && !thread_exists(s->pid, s->tid)) {
      set_state(s, FC_FREE);
      ++freed;
    }
  }
  if (freed) advance(c);
  unlock(c);
  return freed;
}

int fc_count(struct fc_shared *c, int state) {
  int n = 0;
  lock(c);
  for (int32_t i = 0; i < c->used; ++i)
    if (load_state(&c->slots[i]) == state) ++n;
  unlock(c);
  return n;
}

/* Writes one line per non-free slot, and for TIMED slots the seconds left, truncated. It stops at
   the first line that would not fit with its newline, keeping whole lines, and returns the length
   without the terminator. */
size_t fc_describe(struct fc_shared *c, char *buf, size_t len) {
  static const char *const names[] = {"free", "busy", "timed", "out"};
  size_t at = 0;
  if (len == 0) return 0;
  buf[0] = 0;
  lock(c);
  for (int32_t i = 0; i < c->used && at + 1 < len; ++i) {
    const struct fc_slot *s = &c->slots[i];
    int32_t state = load_state(s);
    if (state == FC_FREE) continue;
    int n = snprintf(buf + at, len - at, "%d/%d %s %s", (int)s->pid, (int)s->tid, names[state & 3],
                     s->what);
    /* Appends only if the first snprintf was not truncated. */
    if (n > 0 && state == FC_TIMED && (size_t)n < len - at)
      n += snprintf(buf + at + n, len - at - (size_t)n, " until +%llds",
                    (long long)((s->wake_ns - c->now_ns) / 1000000000));
    if (n > 0 && (size_t)n + 1 < len - at) {
      at += (size_t)n;
      buf[at++] = '\n';
      buf[at] = 0;
    } else {
      break;
    }
  }
  unlock(c);
  return at;
}
