// Message queues over real System V queues, in the private IPC namespace of
// the isolation runner.  Time reaches OMCI_TaskDelay through usleep, which
// this program takes over: a test can count the 10 ms steps and act at a
// chosen one instead of sleeping through them.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "child.h"
#include "omci_gos.h"

namespace {

struct DelaySeam {
  bool capture = false;
  std::vector<useconds_t> calls;
  std::function<void(size_t)> onCall;  // called with the number of the step
};
DelaySeam gDelay;

}  // namespace

// Visible, so that the library binds to this copy instead of the C library's.
extern "C" __attribute__((visibility("default"))) int usleep(useconds_t us) {
  if (!gDelay.capture) {
    static auto real = reinterpret_cast<int (*)(useconds_t)>(dlsym(RTLD_NEXT, "usleep"));
    return real(us);
  }
  gDelay.calls.push_back(us);
  if (gDelay.onCall) gDelay.onCall(gDelay.calls.size());
  return 0;
}

namespace {

constexpr size_t kHdr = sizeof(OMCI_MSG_HDR_T);
constexpr size_t kText = OMCI_MSG_MAX_SIZE - sizeof(long);  // largest text after mtype

class MsgQ : public ::testing::Test {
 protected:
  void SetUp() override {
    gDelay = DelaySeam{};
    gDelay.capture = true;
    qid = omci_CreateMsgQ(kKey);
    ASSERT_GE(qid, 0) << strerror(errno);
  }
  void TearDown() override {
    gDelay = DelaySeam{};
    if (qid >= 0) (void)msgctl(qid, IPC_RMID, nullptr);
  }

  // Receives the next message of any type with the library, into a buffer
  // that takes every message the library can send.
  std::vector<uint8_t> receive() {
    alignas(OMCI_MSG_HDR_T) uint8_t buf[OMCI_MSG_MAX_SIZE];
    EXPECT_EQ(OMCI_RecvFromMsgQ(qid, buf, kText, 0), GOS_OK);
    const auto *hdr = reinterpret_cast<const OMCI_MSG_HDR_T *>(buf);
    return std::vector<uint8_t>(buf, buf + std::min<size_t>(hdr->len, sizeof buf));
  }

  msqid_ds stat() {
    msqid_ds ds{};
    EXPECT_EQ(msgctl(qid, IPC_STAT, &ds), 0);
    return ds;
  }

  // Shrinks the queue and fills it until the kernel refuses one more message.
  void fill_queue() {
    msqid_ds ds = stat();
    ds.msg_qbytes = 64;
    ASSERT_EQ(msgctl(qid, IPC_SET, &ds), 0) << strerror(errno);
    const uint8_t payload[16] = {};
    for (int i = 0; i < 8 && OMCI_SendMsg(kKey, 0, 1, payload, sizeof payload) == GOS_OK; ++i) {
    }
    ASSERT_EQ(stat().msg_qnum, 64 / (kHdr - sizeof(long) + sizeof payload));
    gDelay.calls.clear();
  }

  static constexpr int32_t kKey = 0x4F4D;
  int32_t qid = -1;
};

const OMCI_MSG_HDR_T &header(const std::vector<uint8_t> &msg) {
  return *reinterpret_cast<const OMCI_MSG_HDR_T *>(msg.data());
}

TEST_F(MsgQ, SendMsgBuildsTheHeaderAndCopiesThePayload) {
  const char payload[] = "\x38\xF3payload";
  ASSERT_EQ(OMCI_SendMsg(kKey, 0xA5A5, 7, payload, sizeof payload), GOS_OK);
  EXPECT_EQ(stat().msg_cbytes, kHdr + sizeof payload - sizeof(long));  // less the mtype word

  const auto msg = receive();
  ASSERT_EQ(msg.size(), kHdr + sizeof payload);
  EXPECT_EQ(header(msg).mtype, 7);
  EXPECT_EQ(header(msg).rsvd, 0u);
  EXPECT_EQ(header(msg).kind, 0xA5A5u);
  EXPECT_EQ(header(msg).arg, 0u);
  EXPECT_EQ(header(msg).len, kHdr + sizeof payload);
  EXPECT_EQ(memcmp(msg.data() + kHdr, payload, sizeof payload), 0);
}

TEST_F(MsgQ, PayloadSizesUpToTheLargestMessage) {
  struct Case {
    const char *name;
    bool withData;
    uint32_t dataLen;
  };
  const Case cases[] = {
      {"no payload", false, 0},
      {"null data counts as zeros", false, 10},
      {"largest", true, OMCI_MSG_MAX_SIZE - kHdr},
  };
  std::vector<uint8_t> data(OMCI_MSG_MAX_SIZE, 0x5A);
  for (const auto &c : cases) {
    ASSERT_EQ(OMCI_SendMsg(kKey, 1, 2, c.withData ? data.data() : nullptr, c.dataLen), GOS_OK)
        << c.name;
    const auto msg = receive();
    ASSERT_EQ(msg.size(), kHdr + c.dataLen) << c.name;
    EXPECT_EQ(header(msg).len, kHdr + c.dataLen) << c.name;
    for (size_t i = kHdr; i < msg.size(); ++i)
      ASSERT_EQ(msg[i], c.withData ? 0x5A : 0) << c.name << " byte " << i;
  }
}

TEST_F(MsgQ, MessagesCrossProcesses) {
  const pid_t pid = fork();
  if (pid == 0) {
    const uint32_t n = 0x38F3;
    _exit(OMCI_SendMsg(kKey, 3, 9, &n, sizeof n) == GOS_OK ? 0 : 1);
  }
  const auto msg = receive();
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(status, 0);
  uint32_t n = 0;
  memcpy(&n, msg.data() + kHdr, sizeof n);
  EXPECT_EQ(n, 0x38F3u);
  EXPECT_EQ(header(msg).mtype, 9);
}

TEST_F(MsgQ, SendToMsgQSendsABuiltMessageAsItStands) {
  alignas(OMCI_MSG_HDR_T) uint8_t buf[kHdr + 4] = {};
  OMCI_MSG_HDR_T *hdr = omci_CreateMsg(buf, 0x11, 5, 0x22, sizeof buf);
  ASSERT_EQ(static_cast<void *>(hdr), buf);
  memcpy(buf + kHdr, "\x01\x02\x03\x04", 4);
  ASSERT_EQ(OMCI_SendToMsgQ(kKey, buf, sizeof buf), GOS_OK);
  const auto msg = receive();
  ASSERT_EQ(msg.size(), sizeof buf);
  EXPECT_EQ(memcmp(msg.data(), buf, sizeof buf), 0);
  EXPECT_EQ(header(msg).arg, 0x22u);
}

TEST_F(MsgQ, ReceiveSelectsByType) {
  for (long type : {5L, 2L, 7L}) ASSERT_EQ(OMCI_SendMsg(kKey, 0, type, nullptr, 0), GOS_OK);
  EXPECT_EQ(header(receive()).mtype, 5);  // 0: the first queued
  alignas(OMCI_MSG_HDR_T) uint8_t buf[OMCI_MSG_MAX_SIZE];
  ASSERT_EQ(OMCI_RecvFromMsgQ(qid, buf, kText, 7), GOS_OK);
  EXPECT_EQ(reinterpret_cast<OMCI_MSG_HDR_T *>(buf)->mtype, 7);
  ASSERT_EQ(OMCI_RecvFromMsgQ(qid, buf, kText, -3), GOS_OK);
  EXPECT_EQ(reinterpret_cast<OMCI_MSG_HDR_T *>(buf)->mtype, 2);
}

TEST_F(MsgQ, ReceiveFailuresLeaveTheMessageQueued) {
  ASSERT_EQ(OMCI_SendMsg(kKey, 0, 1, nullptr, 8), GOS_OK);
  alignas(OMCI_MSG_HDR_T) uint8_t buf[OMCI_MSG_MAX_SIZE];
  // Too short a buffer for the message's text: no truncation, it stays.
  EXPECT_EQ(OMCI_RecvFromMsgQ(qid, buf, kHdr - sizeof(long) + 7, 0), GOS_ERR_SYS);
  EXPECT_EQ(stat().msg_qnum, 1u);
  EXPECT_EQ(OMCI_RecvFromMsgQ(qid, buf, kHdr - sizeof(long) + 8, 0), GOS_OK);

  // A message with nothing after its mtype word.
  const long bare = 4;
  ASSERT_EQ(msgsnd(qid, &bare, 0, 0), 0);
  EXPECT_EQ(OMCI_RecvFromMsgQ(qid, buf, kText, 0), GOS_FAIL);
}

TEST_F(MsgQ, InvalidArgumentsTouchNoQueue) {
  alignas(OMCI_MSG_HDR_T) uint8_t buf[OMCI_MSG_MAX_SIZE + 8] = {};
  omci_CreateMsg(buf, 0, 1, 0, kHdr);
  struct Case {
    const char *name;
    int32_t result;
    int32_t want;
  };
  const Case cases[] = {
      {"send size 2001", OMCI_SendToMsgQ(kKey, buf, OMCI_MSG_MAX_SIZE + 1), GOS_ERR_PARAM},
      {"send null", OMCI_SendToMsgQ(kKey, nullptr, kHdr), GOS_ERR_PARAM},
      {"send shorter than mtype", OMCI_SendToMsgQ(kKey, buf, sizeof(long) - 1), GOS_ERR_PARAM},
      {"delete -1", omci_DeleteMsgQ(-1), GOS_ERR_PARAM},
      {"receive len 2001", OMCI_RecvFromMsgQ(qid, buf, OMCI_MSG_MAX_SIZE + 1, 0), GOS_ERR_PARAM},
      {"receive null", OMCI_RecvFromMsgQ(qid, nullptr, kText, 0), GOS_ERR_PARAM},
      {"receive qid -1", OMCI_RecvFromMsgQ(-1, buf, kText, 0), GOS_ERR_PARAM},
      {"send to missing key", OMCI_SendToMsgQ(kKey + 1, buf, kHdr), GOS_ERR_NOT_FOUND},
      {"SendMsg to missing key", OMCI_SendMsg(kKey + 1, 0, 1, nullptr, 0), GOS_ERR_NOT_FOUND},
      // The kernel refuses a type below 1 at once: no retry, no wait.
      {"mtype 0", OMCI_SendMsg(kKey, 0, 0, nullptr, 0), GOS_ERR_SYS},
      {"mtype -1", OMCI_SendMsg(kKey, 0, -1, nullptr, 0), GOS_ERR_SYS},
  };
  for (const auto &c : cases) EXPECT_EQ(c.result, c.want) << c.name;
  EXPECT_EQ(stat().msg_qnum, 0u);
  EXPECT_TRUE(gDelay.calls.empty());
}

TEST_F(MsgQ, CreateOpensTheSameQueueAndDeleteRemovesIt) {
  EXPECT_EQ(omci_CreateMsgQ(kKey), qid);
  EXPECT_EQ(stat().msg_perm.mode & 0777, 0600);
  EXPECT_EQ(omci_DeleteMsgQ(qid), GOS_OK);
  EXPECT_EQ(omci_DeleteMsgQ(qid), GOS_ERR_SYS);
  EXPECT_EQ(OMCI_SendMsg(kKey, 0, 1, nullptr, 0), GOS_ERR_NOT_FOUND);  // sending never creates
  qid = -1;
}

TEST_F(MsgQ, SendersFollowAQueueRemovedAndCreatedAgain) {
  ASSERT_EQ(OMCI_SendMsg(kKey, 0, 1, nullptr, 0), GOS_OK);
  ASSERT_EQ(omci_DeleteMsgQ(qid), GOS_OK);
  EXPECT_EQ(OMCI_SendMsg(kKey, 0, 1, nullptr, 0), GOS_ERR_NOT_FOUND);
  // Another queue takes the old id's place in between.
  const int other = omci_CreateMsgQ(kKey + 7);
  qid = omci_CreateMsgQ(kKey);
  ASSERT_GE(qid, 0);
  ASSERT_EQ(OMCI_SendMsg(kKey, 0, 2, nullptr, 4), GOS_OK);
  EXPECT_EQ(stat().msg_qnum, 1u);
  EXPECT_EQ(header(receive()).mtype, 2);
  msqid_ds ds{};
  ASSERT_EQ(msgctl(other, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_qnum, 0u);
  EXPECT_EQ(omci_DeleteMsgQ(other), GOS_OK);
}

TEST_F(MsgQ, FullQueueIsTriedFourTimesThenReported) {
  fill_queue();
  const auto before = stat().msg_qnum;
  EXPECT_EQ(OMCI_SendMsg(kKey, 0, 1, nullptr, 0), GOS_ERR_SYS);
  // Three waits of 100 ms, in 10 ms steps, between four attempts.
  EXPECT_EQ(gDelay.calls, std::vector<useconds_t>(30, 10000));
  EXPECT_EQ(stat().msg_qnum, before);
}

TEST_F(MsgQ, FullQueueThatDrainsDuringAWaitTakesTheMessage) {
  fill_queue();
  // Half-way through the second wait the owner reads one message.
  gDelay.onCall = [this](size_t step) {
    if (step != 15) return;
    alignas(OMCI_MSG_HDR_T) uint8_t buf[OMCI_MSG_MAX_SIZE];
    ASSERT_EQ(OMCI_RecvFromMsgQ(qid, buf, kText, 0), GOS_OK);
  };
  const auto before = stat().msg_qnum;
  EXPECT_EQ(OMCI_SendMsg(kKey, 0, 9, nullptr, 0), GOS_OK);
  EXPECT_EQ(gDelay.calls.size(), 20u);  // sent at the third attempt
  EXPECT_EQ(stat().msg_qnum, before);
}

TEST(TaskDelay, SleepsInWholeStepsOfTenMilliseconds) {
  gDelay = DelaySeam{};
  gDelay.capture = true;
  for (auto [ms, steps] : {std::pair{0u, 0u}, {9u, 0u}, {10u, 1u}, {25u, 2u}, {100u, 10u}}) {
    gDelay.calls.clear();
    EXPECT_EQ(OMCI_TaskDelay(ms), GOS_OK);
    EXPECT_EQ(gDelay.calls, std::vector<useconds_t>(steps, 10000)) << ms << " ms";
  }
  gDelay = DelaySeam{};
}

void on_usr1(int) {}

TEST_F(MsgQ, ASignalEndsAWaitingReceive) {
  struct sigaction sa {};
  sa.sa_handler = on_usr1;  // no SA_RESTART; msgrcv is never restarted anyway
  sigaction(SIGUSR1, &sa, nullptr);
  std::atomic<int32_t> result{-1};
  std::thread reader([&] {
    alignas(OMCI_MSG_HDR_T) uint8_t buf[OMCI_MSG_MAX_SIZE];
    result = OMCI_RecvFromMsgQ(qid, buf, kText, 0);
  });
  // The signal may come before the reader blocks; repeat until it returns.
  gDelay.capture = false;
  while (result == -1) {
    pthread_kill(reader.native_handle(), SIGUSR1);
    usleep(1000);
  }
  reader.join();
  EXPECT_EQ(result, GOS_ERR_SYS);
  signal(SIGUSR1, SIG_DFL);
}

TEST(MsgQAssertion, BrokenPreconditionsPrintTheirLineAndAbort) {
  gostest::expect_assertion(
      gostest::run_in_child([] { (void)omci_CreateMsg(nullptr, 0, 1, 0, 20); }), "sendBuf != NULL",
      "omci_msgq");
  const uint32_t tooLong = OMCI_MSG_MAX_SIZE - kHdr + 1;
  gostest::expect_assertion(
      gostest::run_in_child([] { (void)OMCI_SendMsg(1, 0, 1, nullptr, tooLong); }),
      "(dataLen + sizeof(OMCI_MSG_HDR_T)) <= sizeof(sendBuf)", "omci_msgq");
  // A length so large that the sum would wrap on a 32-bit target.
  gostest::expect_assertion(
      gostest::run_in_child([] { (void)OMCI_SendMsg(1, 0, 1, nullptr, 0xFFFFFFFFu - 8); }),
      "(dataLen + sizeof(OMCI_MSG_HDR_T)) <= sizeof(sendBuf)", "omci_msgq");
}

}  // namespace
