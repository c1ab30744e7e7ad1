// The middleware packet reader over any byte stream, cut into recv results of
// any size (short reads included), then the dump, length and registration
// check of what it accepted; and the dump and length of any 2 KiB area, as
// the child meets it in a queue message.  The reader never takes more than a
// packet's bytes, and what it accepts measures to the same length.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cwmp_link.h"
#include "packet.h"

namespace {

const uint8_t *gStream;
size_t gSize, gAt;
const uint8_t *gCuts;
size_t gCutCount, gCut;

ssize_t bufferRecv(int, void *buf, size_t len, int) {
  if (gAt >= gSize) return 0;
  size_t n = len;
  if (gCutCount) {
    const size_t cut = gCuts[gCut++ % gCutCount];
    if (cut && cut < n) n = cut;  // 0: all that was asked for
  }
  if (n > gSize - gAt) n = gSize - gAt;
  std::memcpy(buf, gStream + gAt, n);
  gAt += n;
  return static_cast<ssize_t>(n);
}

FILE *gSink;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  gSink = std::fopen("/dev/null", "w");
  // The reader's notes about short reads would only flood the log.
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const size_t cuts = data[0] % 8;
  if (size < 1 + cuts) return 0;
  gCuts = data + 1;
  gCutCount = cuts;
  gCut = 0;
  gStream = data + 1 + cuts;
  gSize = size - 1 - cuts;
  gAt = 0;

  // Each packet read lands in a buffer of exactly the packet size, so any
  // write past it is caught.
  while (gAt < gSize) {
    uint8_t *buf = new uint8_t[mw::kPacketMax];
    const size_t before = gAt;
    const ssize_t length = mw::readPacket(0, buf, bufferRecv);
    if (length > 0) {
      if (static_cast<size_t>(length) > mw::kPacketMax ||
          gAt - before != static_cast<size_t>(length) ||
          mw::packetLength(buf, mw::kPacketMax) != length)
        __builtin_trap();
      (void)mw::dumpPacket(buf, gSink);
      (void)mw::confirmsRegistration(buf);
    }
    delete[] buf;
    if (length < 0 || gAt == before) break;
  }

  // Any area of a queue message's size: dump and length read only inside it.
  uint8_t *area = new uint8_t[mw::kMsgData];
  std::memset(area, 0, mw::kMsgData);
  std::memcpy(area, gStream, gSize < mw::kMsgData ? gSize : mw::kMsgData);
  (void)mw::dumpPacket(area, gSink);
  const ssize_t inArea = mw::packetLength(area, mw::kMsgData);
  if (inArea > static_cast<ssize_t>(mw::kMsgData)) __builtin_trap();
  delete[] area;

  int pid = 0;
  (void)mw::parsePid(reinterpret_cast<const char *>(gStream), gSize, &pid);
  return 0;
}
