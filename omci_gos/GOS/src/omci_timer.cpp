// Timer service: named one-shot and periodic POSIX timers on the monotonic
// clock.  An expiry raises one of seven real-time signals; the handler only
// writes the timer's handle to a socket pair, and the program's dispatch
// thread reads it and calls omci_timer_executed_cb, which runs the callback
// there, without any lock held.
//
// The signal value does not point at the entry.  A timer's signal can still be
// queued, or be running in another thread's handler, after the timer was
// deleted and its entry freed; so the value carries a slot number and a
// generation instead.  The slots live in chunks that are never freed, and the
// handler sends a handle only if the slot still holds the generation it was
// raised for: a stale signal is dropped and nothing freed is ever read.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "omci_gos.h"

extern "C" {
pthread_mutex_t gOmciTimerListAccessMutex = PTHREAD_MUTEX_INITIALIZER;
int gTimerSocketFd[2] = {-1, -1};
}

namespace {

constexpr int kFirstSignalOffset = 5;  // index 0 is SIGRTMIN + 5

int timer_signal(int index) { return SIGRTMIN + kFirstSignalOffset + index; }

// ---- Slots: what the signal handler may read --------------------------------

struct Slot {
  // Odd while a timer owns the slot; bumped on every claim and release.
  std::atomic<uint32_t> generation{0};
  std::atomic<timer_t> handle{};
  bool used = false;  // under the list mutex
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<timer_t>::is_always_lock_free);

constexpr uint32_t kChunkSlots = 128;
constexpr uint32_t kChunks = 512;  // 65536 live timers at most: the 16 bits of a slot number
std::atomic<Slot *> gChunks[kChunks];
uint32_t gChunkCount = 0;  // under the list mutex
uint32_t gNextSlot = 0;    // under the list mutex; slots are handed out in turn

constexpr uint32_t token_of(uint32_t slot, uint32_t generation) {
  return slot << 16 | (generation & 0xFFFFu);
}

Slot &slot_at(uint32_t index) { return gChunks[index / kChunkSlots].load()[index % kChunkSlots]; }

// Claims a free slot, preferring the one after the last claimed so that a slot
// is reused as late as possible.  Caller holds the list mutex.
bool claim_slot(uint32_t *slotOut, uint32_t *tokenOut) {
  const uint32_t total = gChunkCount * kChunkSlots;
  for (uint32_t n = 0; n < total; ++n) {
    const uint32_t index = (gNextSlot + n) % total;
    Slot &slot = slot_at(index);
    if (slot.used) continue;
    slot.used = true;
    const uint32_t generation = slot.generation.load() + 1;  // odd: live
    slot.generation.store(generation);
    gNextSlot = index + 1;
    *slotOut = index;
    *tokenOut = token_of(index, generation);
    return true;
  }
  if (gChunkCount == kChunks) return false;
  // Chunks are never freed: the signal handler may read them at any time.
  void *memory = calloc(kChunkSlots, sizeof(Slot));
  if (memory == nullptr) return false;
  auto *chunk = static_cast<Slot *>(memory);
  for (uint32_t i = 0; i < kChunkSlots; ++i) new (&chunk[i]) Slot;
  gChunks[gChunkCount].store(chunk);
  ++gChunkCount;
  gNextSlot = total;
  return claim_slot(slotOut, tokenOut);
}

// Caller holds the list mutex.  After this no signal raised for the slot's
// previous owner gets through the handler.
void release_slot(uint32_t index) {
  Slot &slot = slot_at(index);
  slot.generation.store(slot.generation.load() + 1);  // even: free
  slot.used = false;
}

// ---- Entries -----------------------------------------------------------------

// The public entry and the slot its signals name.
struct Record {
  OMCI_TIMER_ENTRY_T entry;
  uint32_t slot;
};

Record *record_of(OMCI_TIMER_ENTRY_T *entry) { return reinterpret_cast<Record *>(entry); }

OMCI_TIMER_ENTRY_T *gOmciTimerList = nullptr;  // newest first, under the list mutex

class ListLock {
 public:
  ListLock() { pthread_mutex_lock(&gOmciTimerListAccessMutex); }
  ~ListLock() { pthread_mutex_unlock(&gOmciTimerListAccessMutex); }
  ListLock(const ListLock &) = delete;
  ListLock &operator=(const ListLock &) = delete;
};

OMCI_TIMER_ENTRY_T *find_locked(uint16_t majorId, uint16_t minorId) {
  for (OMCI_TIMER_ENTRY_T *e = gOmciTimerList; e != nullptr; e = e->next)
    if (e->majorId == majorId && e->minorId == minorId) return e;
  return nullptr;
}

// The handle of the pair's timer, copied under the mutex.
bool find_handle(uint16_t majorId, uint16_t minorId, timer_t *handle) {
  ListLock lock;
  const OMCI_TIMER_ENTRY_T *e = find_locked(majorId, minorId);
  if (e == nullptr) return false;
  *handle = e->timerHandle;
  return true;
}

void link_at_head(OMCI_TIMER_ENTRY_T *e) {
  e->next = gOmciTimerList;
  if (e->next != nullptr) e->next->pprev = &e->next;
  gOmciTimerList = e;
  e->pprev = &gOmciTimerList;
}

void unlink(OMCI_TIMER_ENTRY_T *e) {
  *e->pprev = e->next;
  if (e->next != nullptr) e->next->pprev = e->pprev;
  e->next = nullptr;
  e->pprev = nullptr;
}

itimerspec setting_for(struct timespec time, int32_t periodic) {
  itimerspec its{};
  its.it_value = time;
  if (periodic != 0) its.it_interval = time;
  return its;
}

// ---- Signal handler ------------------------------------------------------------

// Error texts the handler can meet, without strerror (not async-signal-safe).
const char *send_error_text(int err) {
  switch (err) {
    case EAGAIN:
      return "Resource temporarily unavailable";
    case EBADF:
      return "Bad file descriptor";
    case EPIPE:
      return "Broken pipe";
    case ENOTCONN:
      return "Transport endpoint is not connected";
    case ENOTSOCK:
      return "Socket operation on non-socket";
    case ECONNRESET:
      return "Connection reset by peer";
    case ENOBUFS:
      return "No buffer space available";
    case ENOMEM:
      return "Cannot allocate memory";
    case EINTR:
      return "Interrupted system call";
    default:
      return "Unknown error";
  }
}

char *append(char *p, char *end, const char *text) {
  while (*text != '\0' && p < end) *p++ = *text++;
  return p;
}

char *append_int(char *p, char *end, int value) {
  char digits[12];
  int n = 0;
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0 && p < end) *p++ = '-';
  while (n > 0 && p < end) *p++ = digits[--n];
  return p;
}

// "Error send: %d %s\n", formatted here and written at once: the interrupted
// thread may hold stdio's lock.
void report_send_error(int err) {
  char line[96];
  char *const end = line + sizeof line;
  char *p = append(line, end, "Error send: ");
  p = append_int(p, end, err);
  p = append(p, end, " ");
  p = append(p, end, send_error_text(err));
  p = append(p, end, "\n");
  (void)!write(STDOUT_FILENO, line, static_cast<size_t>(p - line));
}

}  // namespace

// Library-internal; runs in whichever thread takes the signal.  Reads only the
// never-freed slot table and writes to the socket pair; takes no lock.
extern "C" void omci_timer_signal_handler(int signo, siginfo_t *info, void *) {
  const int savedErrno = errno;
  const int first = timer_signal(0);
  if (signo >= first && signo < first + OMCI_TIMER_SIGNAL_COUNT && info != nullptr) {
    const auto token = static_cast<uint32_t>(info->si_value.sival_int);
    const uint32_t index = token >> 16;
    Slot *chunk = gChunks[index / kChunkSlots].load();
    if (chunk != nullptr) {
      Slot &slot = chunk[index % kChunkSlots];
      const uint32_t before = slot.generation.load();
      const timer_t handle = slot.handle.load();
      // The handle counts only if the slot kept its generation while it was read.
      if ((before & 1u) != 0 && (before & 0xFFFFu) == (token & 0xFFFFu) &&
          slot.generation.load() == before) {
        // Never blocks: if the dispatch thread has stopped reading (or is the
        // thread taking this signal), waiting here would hang it for good.
        if (send(gTimerSocketFd[1], &handle, sizeof handle, MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
          report_send_error(errno);
      }
    }
  }
  errno = savedErrno;
}

extern "C" {

int32_t omci_timer_init(void) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    printf("Init OMCI timer socket fail\n");
    return GOS_FAIL;
  }
  gTimerSocketFd[0] = fds[0];
  gTimerSocketFd[1] = fds[1];

  int32_t result = GOS_OK;
  for (int i = 0; i < OMCI_TIMER_SIGNAL_COUNT; ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = omci_timer_signal_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    if (sigaction(timer_signal(i), &sa, nullptr) != 0) {
      printf("OMCI sigaction %d %d fail\n", i, timer_signal(i));
      result = GOS_FAIL;
    }
  }

  ListLock lock;
  gOmciTimerList = nullptr;
  return result;
}

int32_t omci_timer_deinit(void) {
  OMCI_TIMER_ENTRY_T *e;
  {
    ListLock lock;
    e = gOmciTimerList;
  }
  while (e != nullptr) {
    if (omci_timer_delete_by_entry(e) == GOS_OK) {
      ListLock lock;
      e = gOmciTimerList;
    } else {
      ListLock lock;
      e = e->next;
    }
  }

  for (int &fd : gTimerSocketFd) {
    if (fd >= 0) (void)close(fd);
    fd = -1;
  }

  for (int i = 0; i < OMCI_TIMER_SIGNAL_COUNT; ++i) {
    // Ignoring first discards a signal still queued for a deleted timer, which
    // the default action would turn into the end of the process.
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = SIG_IGN;
    if (sigaction(timer_signal(i), &sa, nullptr) != 0) return GOS_FAIL;
    sa.sa_handler = SIG_DFL;
    if (sigaction(timer_signal(i), &sa, nullptr) != 0) return GOS_FAIL;
  }
  return GOS_OK;
}

OMCI_TIMER_ENTRY_T *omci_timer_search(uint16_t majorId, uint16_t minorId) {
  ListLock lock;
  return find_locked(majorId, minorId);
}

int32_t omci_timer_create(uint16_t majorId, uint16_t minorId, struct timespec time,
                          int32_t periodic, uint32_t userData, OMCI_TIMER_CB_T callback,
                          uint32_t sigIdx) {
  if (omci_timer_search(majorId, minorId) != nullptr) return GOS_ERR_DUPLICATE;
  // Any other signal number has no handler here, and its default action
  // would end the process at the first expiry.
  if (sigIdx >= OMCI_TIMER_SIGNAL_COUNT) return GOS_FAIL;

  auto *record = static_cast<Record *>(calloc(1, sizeof(Record)));
  if (record == nullptr) return GOS_FAIL;
  OMCI_TIMER_ENTRY_T *e = &record->entry;

  uint32_t token = 0;
  {
    ListLock lock;
    if (!claim_slot(&record->slot, &token)) {
      free(record);
      return GOS_FAIL;
    }
  }

  sigevent sev{};
  sev.sigev_notify = SIGEV_SIGNAL;
  sev.sigev_signo = timer_signal(static_cast<int>(sigIdx));
  sev.sigev_value.sival_int = static_cast<int>(token);
  if (timer_create(CLOCK_MONOTONIC, &sev, &e->timerHandle) != 0) {
    ListLock lock;
    release_slot(record->slot);
    free(record);
    return GOS_FAIL;
  }
  slot_at(record->slot).handle.store(e->timerHandle);

  e->callback = callback;
  e->majorId = majorId;
  e->minorId = minorId;
  e->userData = userData;
  {
    ListLock lock;
    // Another thread may have created the pair since the search above.
    if (find_locked(majorId, minorId) != nullptr) {
      release_slot(record->slot);
      (void)timer_delete(e->timerHandle);
      free(record);
      return GOS_ERR_DUPLICATE;
    }
    link_at_head(e);
  }

  const itimerspec its = setting_for(time, periodic);
  if (timer_settime(e->timerHandle, 0, &its, nullptr) != 0) {
    {
      ListLock lock;
      unlink(e);
      release_slot(record->slot);
    }
    (void)timer_delete(e->timerHandle);
    free(record);
    return GOS_FAIL;
  }
  return GOS_OK;
}

int32_t omci_timer_stop(uint16_t majorId, uint16_t minorId) {
  timer_t handle;
  if (!find_handle(majorId, minorId, &handle)) return GOS_ERR_NOT_FOUND;
  const itimerspec off{};
  return timer_settime(handle, 0, &off, nullptr) == 0 ? GOS_OK : GOS_FAIL;
}

int32_t omci_timer_restart(uint16_t majorId, uint16_t minorId, struct timespec time,
                           int32_t periodic) {
  timer_t handle;
  if (!find_handle(majorId, minorId, &handle)) return GOS_ERR_NOT_FOUND;
  const itimerspec its = setting_for(time, periodic);
  return timer_settime(handle, 0, &its, nullptr) == 0 ? GOS_OK : GOS_FAIL;
}

int32_t omci_timer_stop_and_delete_by_id(uint16_t majorId, uint16_t minorId,
                                         uint32_t *remainingSeconds,
                                         uint32_t *remainingNanoseconds) {
  if (remainingSeconds == nullptr || remainingNanoseconds == nullptr) return GOS_ERR_PARAM;
  OMCI_TIMER_ENTRY_T *e = omci_timer_search(majorId, minorId);
  if (e == nullptr) return GOS_ERR_NOT_FOUND;
  const itimerspec off{};
  itimerspec previous{};
  if (timer_settime(e->timerHandle, 0, &off, &previous) != 0) return GOS_FAIL;
  *remainingSeconds = static_cast<uint32_t>(previous.it_value.tv_sec);
  *remainingNanoseconds = static_cast<uint32_t>(previous.it_value.tv_nsec);
  return omci_timer_delete_by_entry(e);
}

int32_t omci_timer_delete_by_entry(OMCI_TIMER_ENTRY_T *entry) {
  if (entry == nullptr) return GOS_ERR_PARAM;
  if (timer_delete(entry->timerHandle) != 0) return GOS_FAIL;
  Record *record = record_of(entry);
  {
    ListLock lock;
    // From here a signal of this timer that is still queued finds the slot's
    // generation changed and is dropped by the handler.
    release_slot(record->slot);
    unlink(entry);
  }
  free(record);
  return GOS_OK;
}

int32_t omci_timer_delete_by_id(uint16_t majorId, uint16_t minorId) {
  OMCI_TIMER_ENTRY_T *e = omci_timer_search(majorId, minorId);
  if (e == nullptr) return GOS_FAIL;
  return omci_timer_delete_by_entry(e);
}

int32_t omci_timer_executed_cb(timer_t handle) {
  OMCI_TIMER_CB_T callback = nullptr;
  uint16_t majorId = 0;
  uint16_t minorId = 0;
  uint32_t userData = 0;
  {
    ListLock lock;
    for (const OMCI_TIMER_ENTRY_T *e = gOmciTimerList; e != nullptr; e = e->next) {
      if (e->timerHandle == handle) {
        callback = e->callback;
        majorId = e->majorId;
        minorId = e->minorId;
        userData = e->userData;
        break;
      }
    }
  }
  return callback != nullptr ? callback(majorId, minorId, userData) : 0;
}

int32_t omci_timer_setSignalMask(uint32_t mask) {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int i = 0; i < OMCI_TIMER_SIGNAL_COUNT; ++i)
    if ((mask & (1u << i)) == 0) sigaddset(&blocked, timer_signal(i));
  (void)pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
  return GOS_OK;
}

}  // extern "C"
