// Byte order and buffer fields.  The expectations are written as bytes in
// memory, so the same tests hold on a little-endian host and on the
// big-endian target.
#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <vector>

#include "child.h"
#include "omci_gos.h"

namespace {

// Copies the value's memory, so expectations compare bytes as laid out rather than numbers in host
// order.
template <typename T>
std::vector<uint8_t> bytes_of(const T &v) {
  std::vector<uint8_t> b(sizeof v);
  memcpy(b.data(), &v, sizeof v);
  return b;
}

using Bytes = std::vector<uint8_t>;

TEST(ByteOrder, ConversionsLayValuesOutBigEndian) {
  EXPECT_EQ(bytes_of(GOS_Htons(0x38F3)), (Bytes{0x38, 0xF3}));
  EXPECT_EQ(bytes_of(GOS_Ntohs(0x38F3)), (Bytes{0x38, 0xF3}));
  EXPECT_EQ(bytes_of(GOS_Htonl(0x01020304)), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(bytes_of(GOS_Ntohl(0x01020304)), (Bytes{1, 2, 3, 4}));

  // Each word is converted in place; hi and lo never change places.
  const UINT64 v{0x01020304, 0x05060708};
  // hi is stored first: 01020304 then 05060708 gives bytes 1 to 8.
  EXPECT_EQ(bytes_of(GOS_Htonll(v)), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(bytes_of(GOS_Ntohll(v)), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

  // A single byte has no order to change.
  for (unsigned b = 0; b < 256; ++b) EXPECT_EQ(GOS_HtonByte(static_cast<uint8_t>(b)), b);
}

TEST(ByteOrder, ConversionsAreTheirOwnInverse) {
  for (uint32_t v : {0u, 1u, 0x38F3u, 0x12345678u, 0xFFFFFFFFu, 0x80000001u}) {
    EXPECT_EQ(GOS_Ntohl(GOS_Htonl(v)), v);
    EXPECT_EQ(GOS_Ntohs(GOS_Htons(static_cast<uint16_t>(v))), static_cast<uint16_t>(v));
  }
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  EXPECT_EQ(GOS_Htonl(0x01020304), 0x01020304u);
  // The cast truncates 0x12345 to 0x2345, which Htons leaves unchanged on a big-endian host.
  EXPECT_EQ(GOS_Htons(static_cast<uint16_t>(0x12345)), 0x2345);
#else
  // A little-endian host swaps: 0x01020304 becomes 0x04030201.
  EXPECT_EQ(GOS_Htonl(0x01020304), 0x04030201u);
  EXPECT_EQ(GOS_Htons(0x38F3), 0xF338);
#endif
}

TEST(BufferFields, SetAndGetStoreUnchanged) {
  uint32_t w = 0;
  GOS_SetUINT32(&w, 0x38F31234);
  EXPECT_EQ(w, 0x38F31234u);
  EXPECT_EQ(GOS_GetUINT32(&w), 0x38F31234u);
  uint16_t h = 0;
  GOS_SetUINT16(&h, 0x38F3);
  EXPECT_EQ(h, 0x38F3);
  EXPECT_EQ(GOS_GetUINT16(&h), 0x38F3);
}

struct BuffCase {
  const char *name;
  UINT64 value;
  uint32_t size;
  Bytes written;
};

TEST(BufferFields, UINT64ToBuffWritesTheLowBytesMostSignificantFirst) {
  const UINT64 v{0x01020304, 0x05060708};
  // Size 3 takes the low three bytes of lo (6, 7, 8); size 5 adds the low byte of hi (4) in front.
  const BuffCase cases[] = {
      {"size 3", v, 3, {6, 7, 8}},
      {"size 5", v, 5, {4, 5, 6, 7, 8}},
      {"size 8", v, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"size 1", v, 1, {8}},
      {"size 0 writes nothing", v, 0, {}},
      // Wider than the value: zeros in front, nothing read past the eight.
      {"size 10", v, 10, {0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto &c : cases) {
    std::array<uint8_t, 16> buf;
    // The 0xEE fill detects any write past the requested size.
    buf.fill(0xEE);
    GOS_UINT64ToBuff(c.value, buf.data(), c.size);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + c.size), c.written) << c.name;
    for (size_t i = c.size; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xEE) << c.name << " byte " << i;
  }
}

TEST(BufferFields, BuffToUINT64ReadsBigEndianRightAligned) {
  const uint8_t three[] = {1, 2, 3};
  UINT64 r = GOS_BuffToUINT64(three, 3);
  EXPECT_EQ(r.hi, 0u);
  EXPECT_EQ(r.lo, 0x010203u);
  const uint8_t eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
  r = GOS_BuffToUINT64(eight, 8);
  EXPECT_EQ(r.hi, 0x01020304u);
  EXPECT_EQ(r.lo, 0x05060708u);
  const uint8_t five[] = {0xF1, 2, 3, 4, 5};
  // Five bytes are right-aligned: the first lands in hi's low byte (0xF1), the other four fill lo.
  r = GOS_BuffToUINT64(five, 5);
  EXPECT_EQ(r.hi, 0xF1u);
  EXPECT_EQ(r.lo, 0x02030405u);
}

TEST(BufferFields, RoundTripKeepsTheLowBytes) {
  const UINT64 v{0x8899AABB, 0xCCDDEEFF};
  for (uint32_t n = 1; n <= 8; ++n) {
    uint8_t buf[8];
    GOS_UINT64ToBuff(v, buf, n);
    const UINT64 r = GOS_BuffToUINT64(buf, n);
    const uint64_t full = uint64_t{v.hi} << 32 | v.lo;
    // Keeps the low n bytes: n = 3 masks with 0xFFFFFF, giving 0xDDEEFF; 8 is taken whole since
    // shifting by 64 is undefined.
    const uint64_t want = n == 8 ? full : full & ((uint64_t{1} << (8 * n)) - 1);
    EXPECT_EQ(uint64_t{r.hi} << 32 | r.lo, want) << "n " << n;
  }
}

TEST(GosAssertion, BrokenPreconditionsPrintTheirLineAndAbort) {
  struct Case {
    const char *name;
    std::function<void()> call;
    const char *condition;
  };
  // Static, so the capture-free lambdas can name it; nine bytes so the size 9 call points at a
  // real buffer.
  static const uint8_t buf[9] = {};
  const Case cases[] = {
      {"SetUINT32 null", [] { GOS_SetUINT32(nullptr, 1); }, "pDest"},
      {"SetUINT16 null", [] { GOS_SetUINT16(nullptr, 1); }, "pDest"},
      {"GetUINT32 null", [] { (void)GOS_GetUINT32(nullptr); }, "pVal"},
      {"GetUINT16 null", [] { (void)GOS_GetUINT16(nullptr); }, "pVal"},
      {"BuffToUINT64 size 0", [] { (void)GOS_BuffToUINT64(buf, 0); },
       "bufSize > 0 && bufSize <= sizeof(UINT64)"},
      {"BuffToUINT64 size 9", [] { (void)GOS_BuffToUINT64(buf, 9); },
       "bufSize > 0 && bufSize <= sizeof(UINT64)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each call runs in its own child, as the assertion aborts the process that hits it.
    gostest::expect_assertion(gostest::run_in_child(c.call), c.condition, "gos_general");
  }
}

}  // namespace
