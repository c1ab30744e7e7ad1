// The shared big-endian field helpers, with values whose bytes all differ,
// at an odd offset, so a swapped or misaligned access shows.
#include "byte_order.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(ByteOrder, FieldsAreBigEndianAtAnyOffset) {
  std::array<uint8_t, 7> buf{};
  gw::store_be16(buf.data() + 1, 0x38F3);
  gw::store_be32(buf.data() + 3, 0x0102F3FE);
  EXPECT_EQ(buf, (std::array<uint8_t, 7>{0, 0x38, 0xF3, 0x01, 0x02, 0xF3, 0xFE}));
  EXPECT_EQ(gw::load_be16(buf.data() + 1), 0x38F3);
  EXPECT_EQ(gw::load_be32(buf.data() + 3), 0x0102F3FEu);
  // The top bit survives: no sign extension on the way up.
  const uint8_t high[] = {0xFF, 0x80, 0x00, 0x01};
  EXPECT_EQ(gw::load_be16(high), 0xFF80);
  EXPECT_EQ(gw::load_be32(high), 0xFF800001u);
}

}  // namespace
