// Round trip of one message between two processes: OMCI_SendMsg and
// OMCI_RecvFromMsgQ against raw msgsnd/msgrcv on the same queues, in
// alternating batches of the same run.  Prints round trips per second for
// each and the ratio library/raw last (goal: at least 0.95).
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "omci_gos.h"

namespace {

constexpr int32_t kServerKey = 0x4201;
constexpr int32_t kClientKey = 0x4202;
constexpr uint32_t kPayload = 64;
constexpr int kBatch = 2000;
constexpr int kBatches = 15;  // of each kind, alternating
// The mtype sent to the server queue chooses the echo path: library reply, raw reply, or a stop
// that ends the server.
constexpr long kLibType = 1;
constexpr long kRawType = 2;
constexpr long kStopType = 3;

struct Message {
  OMCI_MSG_HDR_T hdr;
  uint8_t payload[kPayload];
};

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// msgsnd and msgrcv count only the text after the leading long type field, so kText is the whole
// message less that long.
constexpr size_t kText = sizeof(Message) - sizeof(long);

// Echoes every message back with the interface it came in with.
[[noreturn]] void serve(int serverQ, int clientQ) {
  Message m;
  for (;;) {
    // Type 0 takes the next message of any type, so one loop handles library, raw and stop
    // messages in the order they arrive.
    if (msgrcv(serverQ, &m, kText, 0, 0) < 0) _exit(1);
    if (m.hdr.mtype == kStopType) _exit(0);
    // Each kind is answered through the same interface it came in on, so both legs of a library
    // round trip go through the library.
    if (m.hdr.mtype == kLibType) {
      (void)OMCI_SendMsg(kClientKey, m.hdr.kind, kLibType, m.payload, kPayload);
    } else {
      (void)msgsnd(clientQ, &m, kText, 0);
    }
  }
}

double lib_batch(int clientQ) {
  uint8_t payload[kPayload] = {1, 2, 3};
  Message reply;
  const double start = now();
  for (int i = 0; i < kBatch; ++i) {
    // Each round trip sends and then blocks for its reply, so only one message is ever in flight;
    // i only tags the kind.
    if (OMCI_SendMsg(kServerKey, static_cast<uint32_t>(i), kLibType, payload, kPayload) != GOS_OK ||
        OMCI_RecvFromMsgQ(clientQ, &reply, kText, 0) != GOS_OK) {
      fprintf(stderr, "library round trip failed\n");
      _exit(1);
    }
  }
  return now() - start;
}

double raw_batch(int serverQ, int clientQ) {
  Message m{};
  m.hdr.mtype = kRawType;
  m.hdr.len = sizeof m;
  Message reply;
  const double start = now();
  for (int i = 0; i < kBatch; ++i) {
    m.hdr.kind = static_cast<uint32_t>(i);
    if (msgsnd(serverQ, &m, kText, 0) != 0 || msgrcv(clientQ, &reply, kText, 0, 0) < 0) {
      fprintf(stderr, "raw round trip failed\n");
      _exit(1);
    }
  }
  return now() - start;
}

// v is a copy, so the caller's samples stay unsorted; with 15 batches the median is element 7.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const int serverQ = omci_CreateMsgQ(kServerKey);
  const int clientQ = omci_CreateMsgQ(kClientKey);
  if (serverQ < 0 || clientQ < 0) {
    perror("msgget");
    return 1;
  }
  const pid_t server = fork();
  if (server == 0) serve(serverQ, clientQ);

  (void)lib_batch(clientQ);  // warm up both paths
  (void)raw_batch(serverQ, clientQ);
  std::vector<double> lib, raw;
  // Library and raw batches alternate, so a busy moment of the machine falls on both sides alike.
  for (int b = 0; b < kBatches; ++b) {
    lib.push_back(lib_batch(clientQ));
    raw.push_back(raw_batch(serverQ, clientQ));
  }

  Message stop{};
  // Sent after every batch has its reply, so the server reads it last and exits with 0, which
  // waitpid then collects.
  stop.hdr.mtype = kStopType;
  (void)msgsnd(serverQ, &stop, kText, 0);
  waitpid(server, nullptr, 0);
  (void)omci_DeleteMsgQ(serverQ);
  (void)omci_DeleteMsgQ(clientQ);

  // Rate is round trips per median batch time: 2000 in 0.1 s gives 20000 per second.
  const double libRate = kBatch / median(lib);
  const double rawRate = kBatch / median(raw);
  printf("msgq round trip, %u-byte payload, two processes (median of %d batches of %d)\n", kPayload,
         kBatches, kBatch);
  printf("  OMCI_SendMsg + OMCI_RecvFromMsgQ: %.0f round trips/s\n", libRate);
  printf("  raw msgsnd + msgrcv (baseline):   %.0f round trips/s\n", rawRate);
  printf("ratio library/raw: %.3f (goal >= 0.95)\n", libRate / rawRate);
  return 0;
}
