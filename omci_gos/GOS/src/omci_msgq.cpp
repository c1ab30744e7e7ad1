// Message-queue transport over System V queues: a queue is named by its key,
// its owner creates it and reads from it, anyone sends to it by key.  The send
// buffer lives on the caller's stack and the kernel serialises senders and
// receivers; the only state is each thread's own memo of key to queue id.
#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include "gos_general.h"
#include "omci_gos.h"

// The header is exchanged between processes: its layout is fixed.  On the
// 32-bit target it is exactly 20 bytes; where `long` is wider, only mtype (and
// so every later offset) grows with it.
static_assert(offsetof(OMCI_MSG_HDR_T, mtype) == 0);
static_assert(offsetof(OMCI_MSG_HDR_T, rsvd) == sizeof(long));
static_assert(offsetof(OMCI_MSG_HDR_T, kind) == sizeof(long) + 4);
static_assert(offsetof(OMCI_MSG_HDR_T, arg) == sizeof(long) + 8);
static_assert(offsetof(OMCI_MSG_HDR_T, len) == sizeof(long) + 12);
static_assert(sizeof(OMCI_MSG_HDR_T) == sizeof(long) + 16);
#if !defined(__LP64__)
static_assert(sizeof(OMCI_MSG_HDR_T) == 20, "the target's message header is 20 bytes");
#endif

namespace {

// Attempts at sending to a full queue, and the wait between two of them.
constexpr int kSendAttempts = 4;
constexpr uint32_t kFullQueueDelayMs = 100;
constexpr useconds_t kDelayStepUs = 10000;

// Queue ids this thread has looked up by key.  A msgget per message costs
// about as much as half a send and receive; a cached id is used until the
// kernel refuses it (queue removed: EINVAL or EIDRM; rights changed: EACCES),
// and the key is then looked up afresh, so a queue deleted and created again
// under its key is found.  Per thread: no lock on the send path.
class QueueIds {
 public:
  int find(int32_t key) const {
    for (unsigned i = 0; i < used_; ++i)
      if (keys_[i] == key) return ids_[i];
    return -1;
  }
  void remember(int32_t key, int id) {
    for (unsigned i = 0; i < used_; ++i) {
      if (keys_[i] == key) {
        ids_[i] = id;
        return;
      }
    }
    const unsigned slot = used_ < kSize ? used_++ : next_++ % kSize;
    keys_[slot] = key;
    ids_[slot] = id;
  }

 private:
  static constexpr unsigned kSize = 8;
  int32_t keys_[kSize];
  int ids_[kSize];
  unsigned used_;
  unsigned next_;
};
thread_local QueueIds tQueueIds;

// The queue of `key`, looked up without creating it; -1 if there is none.
int lookup_queue(int32_t key) {
  const int id = msgget(key, 0600);
  if (id >= 0) tQueueIds.remember(key, id);
  return id;
}

bool queue_gone(int err) { return err == EINVAL || err == EIDRM || err == EACCES; }

}  // namespace

extern "C" {

int32_t omci_CreateMsgQ(int32_t key) { return msgget(key, IPC_CREAT | 0600); }

int32_t omci_DeleteMsgQ(int32_t qid) {
  if (qid == -1) return GOS_ERR_PARAM;
  return msgctl(qid, IPC_RMID, nullptr) == 0 ? GOS_OK : GOS_ERR_SYS;
}

int32_t OMCI_RecvFromMsgQ(int32_t qid, void *buf, uint32_t len, long msgType) {
  if (qid == -1 || buf == nullptr || len > OMCI_MSG_MAX_SIZE) return GOS_ERR_PARAM;
  const ssize_t got = msgrcv(qid, buf, len, msgType, 0);
  if (got < 0) return GOS_ERR_SYS;
  return got == 0 ? GOS_FAIL : GOS_OK;
}

OMCI_MSG_HDR_T *omci_CreateMsg(void *sendBuf, uint32_t kind, long mtype, uint32_t arg,
                               uint32_t totalLen) {
  GOS_ASSERT(sendBuf != NULL);
  auto *hdr = static_cast<OMCI_MSG_HDR_T *>(sendBuf);
  hdr->mtype = mtype;
  hdr->rsvd = 0;
  hdr->kind = kind;
  hdr->arg = arg;
  hdr->len = totalLen;
  return hdr;
}

int32_t OMCI_SendToMsgQ(int32_t key, const void *msg, uint32_t size) {
  // A message shorter than its mtype word has nothing to send.
  if (msg == nullptr || size > OMCI_MSG_MAX_SIZE || size < sizeof(long)) return GOS_ERR_PARAM;
  int queue = tQueueIds.find(key);
  bool cached = queue >= 0;
  if (!cached && (queue = lookup_queue(key)) < 0) return GOS_ERR_NOT_FOUND;
  for (int attempt = 1;; ++attempt) {
    if (msgsnd(queue, msg, size - sizeof(long), IPC_NOWAIT) == 0) return GOS_OK;
    if (cached && queue_gone(errno)) {
      // The id remembered is stale: look the key up as if for the first time.
      cached = false;
      if ((queue = lookup_queue(key)) < 0) return GOS_ERR_NOT_FOUND;
      --attempt;
      continue;
    }
    if (errno != EAGAIN || attempt == kSendAttempts) return GOS_ERR_SYS;
    (void)OMCI_TaskDelay(kFullQueueDelayMs);
  }
}

int32_t OMCI_SendMsg(int32_t key, uint32_t kind, long mtype, const void *data, uint32_t dataLen) {
  // Aligned for the header's long.
  alignas(OMCI_MSG_HDR_T) unsigned char sendBuf[OMCI_MSG_MAX_SIZE];
  // Compared without the sum, which wraps on a 32-bit target for huge lengths.
  GOS_ASSERT_TEXT(dataLen <= sizeof(sendBuf) - sizeof(OMCI_MSG_HDR_T),
                  "(dataLen + sizeof(OMCI_MSG_HDR_T)) <= sizeof(sendBuf)");
  const uint32_t total = dataLen + sizeof(OMCI_MSG_HDR_T);
  // Only the first `total` bytes are ever sent; zeroing the rest of the
  // buffer would only cost time.
  memset(sendBuf, 0, total);
  (void)omci_CreateMsg(sendBuf, kind, mtype, 0, total);
  if (data != nullptr && dataLen != 0) memcpy(sendBuf + sizeof(OMCI_MSG_HDR_T), data, dataLen);
  return OMCI_SendToMsgQ(key, sendBuf, total);
}

int32_t OMCI_TaskDelay(uint32_t ms) {
  for (uint32_t step = 0; step < ms / 10; ++step) (void)usleep(kDelayStepUs);
  return GOS_OK;
}

}  // extern "C"
