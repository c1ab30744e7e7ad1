/*
 * The soak's fast clock: one virtual time, shared through a memory-mapped
 * file by the processes that take part in it (the soak runner and, through
 * the preloaded time shim, the agent).
 *
 * Every thread that takes part has a slot.  A slot is BUSY while its thread
 * runs, TIMED while it sleeps until a virtual deadline, OUT while it waits for
 * something that is not time (a mutex, a socket, another thread).  Time
 * stands still while any slot is BUSY; once none is, it jumps to the
 * earliest deadline and the sleepers due then are BUSY again.  So an hour of
 * back-off passes in microseconds, a curl run or a download (whose waiting
 * thread is BUSY) takes no virtual time at all, and the order of events is
 * the one the agent would see with a real clock, however loaded the host.
 *
 * Written in C: the shim is preloaded into curl and the other children too,
 * which must not drag a C++ runtime in.
 */
#ifndef SOAK_FAST_CLOCK_H
#define SOAK_FAST_CLOCK_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum fc_state { FC_FREE = 0, FC_BUSY = 1, FC_TIMED = 2, FC_OUT = 3 };

#define FC_SLOTS 512
#define FC_MAGIC 0x4b4c4346u /* "FCLK" */
#define FC_VERSION 4u

struct fc_slot {
  int32_t state; /* enum fc_state */
  int32_t pid;
  int32_t tid;
  uint32_t futex;  /* bumped whenever the slot is woken */
  int64_t wake_ns; /* virtual deadline while TIMED */
  uint64_t on;     /* what it waits on while OUT or TIMED (a mutex, a condition...), or 0 */
  uint64_t self;   /* the thread's own handle (pthread_t), when its process gives it */
  char what[16];   /* what the thread waits in, for reports */
};

struct fc_shared {
  uint32_t magic;
  uint32_t version;
  pthread_mutex_t lock; /* process-shared and robust */
  int64_t now_ns;       /* virtual epoch time */
  int64_t boot_ns;      /* virtual epoch time of the boot: uptime = now - boot */
  int32_t used;         /* slots [0, used) have been handed out at some time */
  int32_t reserved;
  uint64_t advances; /* jumps of time */
  struct fc_slot slots[FC_SLOTS];
};

/* The mutex calls the clock makes on its own lock: the time shim hands in
 * the C library's own, past its interposed pthread_mutex_lock. */
struct fc_lock_ops {
  int (*lock)(pthread_mutex_t *);
  int (*unlock)(pthread_mutex_t *);
};
void fc_set_lock_ops(const struct fc_lock_ops *ops);

/* Makes the clock file (replacing any), standing at now_ns with the given
 * uptime.  NULL on failure (errno set). */
struct fc_shared *fc_create(const char *path, int64_t now_ns, int64_t uptime_ns);
/* Maps an existing clock file; NULL when it is missing or not a clock. */
struct fc_shared *fc_attach(const char *path, int writable);

int64_t fc_now(const struct fc_shared *c);
int64_t fc_uptime(const struct fc_shared *c);

/* A BUSY slot for the thread tid of process pid; -1 when none is free. */
int fc_join(struct fc_shared *c, pid_t pid, pid_t tid);
/* The slot is given back (time may run on without it). */
void fc_leave(struct fc_shared *c, int slot);
/* Every slot of process pid is given back (the process has ended). */
void fc_leave_pid(struct fc_shared *c, pid_t pid);

/* Sleeps until virtual time wake_ns. */
void fc_sleep_until(struct fc_shared *c, int slot, int64_t wake_ns, const char *what);
/* The same in steps a caller can bound in real time: marks the slot TIMED
 * (fc_sleep_begin), then waits up to real_ms (-1: without bound) for the
 * slot to be BUSY again (fc_sleep_wait: 1 woken, 0 not yet); fc_sleep_wait
 * also ends an OUT wait (fc_wait) once a hand-over has woken the slot. */
void fc_sleep_begin(struct fc_shared *c, int slot, int64_t wake_ns, const char *what);
int fc_sleep_wait(struct fc_shared *c, int slot, int real_ms);
/* Ends a TIMED wait early (the thread was woken by something else): the
 * slot is BUSY again.  Returns 1 when its deadline had already come. */
int fc_sleep_cancel(struct fc_shared *c, int slot);
/* Woken already? (read without the lock) */
int fc_is_busy(const struct fc_shared *c, int slot);

/* The thread waits for something other than time (OUT), then runs again. */
void fc_out(struct fc_shared *c, int slot, const char *what);
void fc_in(struct fc_shared *c, int slot);
/* The same, waiting on an object another thread of the process hands on
 * (a mutex it unlocks, a condition it signals, its own end): fc_wake_on
 * makes every thread of process pid waiting on `on` BUSY at once, in the
 * same step as the hand-over, so that time cannot slip past a thread that
 * has been woken but has not run yet.  A thread woken so that still finds
 * nothing for it waits again (it sees itself BUSY: fc_is_busy).  Returns
 * how many it woke. */
int fc_wake_on(struct fc_shared *c, pid_t pid, uint64_t on);
/* The general wait: the thread waits on `on`, until virtual time wake_ns
 * when it is above 0 (TIMED) or for a hand-over only (OUT); in the same step
 * the threads waiting on `hand_over` (a mutex this wait releases) are woken,
 * and nothing is done at all when ready(arg), asked in that step, says the
 * wait is already over (a mutex free after all, a thread already ended):
 * then the thread stays BUSY and 1 is returned. */
int fc_wait(struct fc_shared *c, int slot, const char *what, int64_t wake_ns, uint64_t on,
            uint64_t hand_over, int (*ready)(struct fc_shared *, void *), void *arg);
void fc_out_on(struct fc_shared *c, int slot, const char *what, uint64_t on);
/* fc_leave and fc_wake_on in one step: a thread ends, waking its joiners. */
void fc_leave_waking(struct fc_shared *c, int slot, uint64_t on);

/* Gives back the slots whose thread no longer exists; returns how many. */
int fc_reclaim(struct fc_shared *c);
/* Counts the slots in a state. */
int fc_count(struct fc_shared *c, int state);
/* One line per slot in use ("pid/tid STATE what [wake]"), for reports;
 * returns the length written (cut to len - 1). */
size_t fc_describe(struct fc_shared *c, char *buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* SOAK_FAST_CLOCK_H */
