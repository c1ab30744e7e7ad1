// Phone-app bytes as the location server meets them: fed in pieces through a
// socket pair to read_from_client, reassembled, handled by
// processAPPClientData against a store of the fuzzer's own, and answered.
//
// Input: one control byte, then the bytes the client sends.  Control bit 0:
// the location flag before the request; bit 1: the client is gone before the
// server reads the last piece; bits 2-7: piece size in 8-byte steps (0: all
// at once).  Any reply must be one well-formed frame of the known text.
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_server.h"
#include "mib.h"

namespace {

std::string gStore;

void removeStore() {
  for (const char *suffix : {"", "-wal", "-shm", "-journal"}) unlink((gStore + suffix).c_str());
}

bool wellFormedReply(const char *p, size_t n) {
  if (n < 4) return false;
  uint32_t len = (uint32_t{static_cast<unsigned char>(p[0])} << 24) |
                 (uint32_t{static_cast<unsigned char>(p[1])} << 16) |
                 (uint32_t{static_cast<unsigned char>(p[2])} << 8) |
                 static_cast<unsigned char>(p[3]);
  if (len != n - 4) return false;
  std::string text(p + 4, n - 4);
  int result = 0, id = 0, used = 0;
  if (std::sscanf(text.c_str(), "{\"Result\":%d,\"ID\":%d}%n", &result, &id, &used) != 2)
    return false;
  if (static_cast<size_t>(used) != text.size()) return false;
  return result == 0 || result == -1 || result == -3;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Never the system's store: a file of this run's own, in memory when /dev/shm is there.
  const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  gStore = std::string(dir) + "/qorbe_app_frame." + std::to_string(getpid()) + ".db";
  setenv("MIB_STORE", gStore.c_str(), 1);
  std::atexit(removeStore);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Within what a socket pair holds without a reader.
  if (size < 1 || size > 65536) return 0;
  const uint8_t control = data[0];
  ++data;
  --size;
  int32_t flag = control & 1;
  mib_set(MIB_QORBE_A_LOCATION_OK, &flag);
  const bool peerGone = control & 2;
  const size_t piece = (control >> 2) ? static_cast<size_t>(control >> 2) * 8 : (size ? size : 1);

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  qorbe::app::clearSlots();
  socketbuff[2].fd = sv[0];
  int rc = 0;
  bool clientOpen = true;
  for (size_t at = 0; at < size && rc == 0;) {
    size_t n = size - at < piece ? size - at : piece;
    if (write(sv[1], data + at, n) != static_cast<ssize_t>(n)) break;
    at += n;
    if (peerGone && at == size) {
      close(sv[1]);
      clientOpen = false;
    }
    rc = read_from_client(sv[0], static_cast<uint32_t>(at));
  }
  if (rc != 0 && rc != -1) __builtin_trap();
  if (clientOpen) {
    char reply[4096];
    ssize_t got = recv(sv[1], reply, sizeof reply, MSG_DONTWAIT);
    if (got > 0 && (rc != -1 || !wellFormedReply(reply, static_cast<size_t>(got))))
      __builtin_trap();
    close(sv[1]);
  }
  close(sv[0]);
  qorbe::app::clearSlots();
  return 0;
}
