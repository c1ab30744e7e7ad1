// The peers' packet notation: what tests and the demo type must become the
// bytes they mean, and anything else is refused with a reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "packet_text.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(PeerNotation, SymbolicAndRawPackets) {
  struct Case {
    const char *line;
    Bytes bytes;  // empty: refused
  } const cases[] = {
      {"OP_RegisterOK TYPE_Retcode=200", {0x3E, 0x01, 0x07, 0x00, 0x03, '2', '0', '0'}},
      {"102", {0x66, 0x00}},
      {"0x43 4=a%20b%00", {0x43, 0x01, 0x04, 0x00, 0x04, 'a', ' ', 'b', 0}},
      {"hex 3d 00", {0x3D, 0x00}},
      {"hex 3d0", {}},
      {"OP_Nothing", {}},
      {"256", {}},
      {"67 TYPE_Nothing=1", {}},
      {"67 novalue", {}},
      {"", {}},
  };
  for (const Case &c : cases) {
    std::string error;
    EXPECT_EQ(mwpeer::parsePacketText(c.line, &error), c.bytes) << c.line;
    if (c.bytes.empty()) {
      EXPECT_NE(error, "") << c.line;
    }
  }
}

}  // namespace
