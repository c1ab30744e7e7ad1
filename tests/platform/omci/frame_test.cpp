// OMCI messages on the wire: the two layouts byte by byte, the AAL5 CRC,
// the AES-CMAC integrity check, and every way a datagram can fail the checks.
#include "frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> hex(const std::string &text) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(omci::fromHex(text, bytes, 4096)) << text;
  return bytes;
}

omci::Key key(const std::string &text) {
  omci::Key k{};
  EXPECT_TRUE(omci::parseKey(text, k)) << text;
  return k;
}

// store_be16 and store_be32 write the most significant byte first, so 0x38F3 lands as 0x38 then
// 0xF3 whatever the host's own byte order is. The load functions read the same bytes back, and
// toHex prints two lowercase digits per byte.
TEST(OmciFrame, ByteOrderHelpersAreBigEndianOnAnyHost) {
  uint8_t b[4] = {};
  omci::store_be16(b, 0x38F3);
  EXPECT_EQ(b[0], 0x38);
  EXPECT_EQ(b[1], 0xF3);
  EXPECT_EQ(omci::load_be16(b), 0x38F3);
  omci::store_be32(b, 0x38F30A0Bu);
  EXPECT_EQ(omci::toHex(b, 4), "38f30a0b");
  EXPECT_EQ(omci::load_be32(b), 0x38F30A0Bu);
}

TEST(OmciFrame, CrcIsAal5s) {
  // The check value of CRC-32/BZIP2, the AAL5 CRC.
  const std::string text = "123456789";
  // "123456789" is the standard check input for CRC-32/BZIP2, and 0xFC891918 is the check value
  // published for that CRC.
  EXPECT_EQ(omci::aal5Crc(reinterpret_cast<const uint8_t *>(text.data()), text.size()),
            0xFC891918u);
  EXPECT_EQ(omci::aal5Crc(nullptr, 0), 0u);
}

TEST(OmciFrame, CmacMatchesTheStandardsExamples) {
  // AES-CMAC examples with the AES-128 key 2b7e1516...: an empty message, one
  // block, and 40 bytes.
  const omci::Key k = key("2b7e151628aed2a6abf7158809cf4f3c");
  struct Case {
    std::string message, tag;
  } const cases[] = {
      {"", "bb1d6929e95937287fa37d129b756746"},
      {"6bc1bee22e409f96e93d7e117393172a", "070a16b46b4d4144f79bdd9dd04a287c"},
      {"6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411",
       "dfa66747de9ae63030ca32611497c827"},
  };
  for (const Case &c : cases) {
    const std::vector<uint8_t> m = hex(c.message);
    const omci::Key tag = omci::cmac(k, m.data(), m.size());
    EXPECT_EQ(omci::toHex(tag.data(), tag.size()), c.tag) << c.message;
  }
  // The integrity key and a MIC are CMACs of their inputs.
  const std::string label = "OMCIINTEGRITYKEY";
  // The integrity key is the CMAC of the 16-byte label under the master key. The test recomputes
  // that CMAC directly and compares the two results.
  const omci::Key ik = omci::integrityKey(k);
  EXPECT_EQ(ik, omci::cmac(k, reinterpret_cast<const uint8_t *>(label.data()), 16));
  // The leading 02 is the byte that stands for kToOlt. messageMic is handed only the bytes after
  // it, so the equality shows it prepends that byte itself. The MIC is then the first four bytes
  // of the CMAC, read big-endian.
  const std::vector<uint8_t> withDirection =
      hex("02"
          "0001"
          "290a"
          "fff10000");
  const omci::Key full = omci::cmac(ik, withDirection.data(), withDirection.size());
  EXPECT_EQ(omci::messageMic(ik, omci::Direction::kToOlt, withDirection.data() + 1,
                             withDirection.size() - 1),
            omci::load_be32(full.data()));
}

// The baseline layout is always 48 bytes. An 8-byte header holds the TCI, the type, device byte
// 0x0a, the class and the instance. The two given content bytes are zero-padded to 32. An 8-byte
// trailer follows: CPCS-UU, CPI, a 16-bit SDU length of 0x0028 (8 + 32 = 40), then the CRC.
TEST(OmciFrame, BaselineLayoutByteByByte) {
  omci::Frame f;
  f.tci = 0x38F3;
  f.type = omci::kTypeAr | omci::kGet;
  f.meClass = 0xFFF1;
  f.meInstance = 0x0102;
  f.contents = {0x40, 0x00};
  // The baseline layout carries a CRC and no MIC, so no key is passed.
  const std::vector<uint8_t> bytes = omci::encodeFrame(f, nullptr, omci::Direction::kToOnu);
  ASSERT_EQ(bytes.size(), 48u);
  std::vector<uint8_t> expected = hex(std::string("38f3")              // transaction correlation id
                                      + "49"                           // AR, Get
                                      + "0a"                           // baseline
                                      + "fff1" + "0102"                // ME class, instance
                                      + "4000" + std::string(60, '0')  // 32 bytes of contents
                                      + "00" + "00" + "0028");         // CPCS-UU, CPI, SDU length
  // 8 header bytes plus 32 content bytes plus 4 trailer bytes come to 44, which is everything the
  // CRC covers. The 4-byte CRC itself is then stored big-endian at offset 44.
  ASSERT_EQ(expected.size(), 44u);
  const uint32_t crc = omci::aal5Crc(expected.data(), expected.size());
  expected.resize(48);
  omci::store_be32(expected.data() + 44, crc);
  EXPECT_EQ(omci::toHex(bytes.data(), bytes.size()), omci::toHex(expected.data(), 48));

  omci::Frame back;
  ASSERT_EQ(omci::decodeFrame(bytes.data(), bytes.size(), nullptr, omci::Direction::kToOnu, back),
            omci::Decoded::kOk);
  EXPECT_EQ(back.tci, 0x38F3);
  EXPECT_EQ(back.mt(), omci::kGet);
  EXPECT_TRUE(back.ar());
  EXPECT_FALSE(back.ak());
  EXPECT_EQ(back.meClass, 0xFFF1);
  EXPECT_EQ(back.meInstance, 0x0102);
  // Decoding returns all 32 padded content bytes, not the 2 that were set, because the baseline
  // layout keeps no content length of its own.
  ASSERT_EQ(back.contents.size(), 32u);
  EXPECT_EQ(back.contents[0], 0x40);
}

// The extended layout has a 10-byte header: TCI, type, device 0x0b, class, instance and a 2-byte
// contents length (0x0005 here). The contents follow unpadded, then a 4-byte MIC computed over
// every byte before it.
TEST(OmciFrame, ExtendedLayoutByteByByte) {
  const omci::Key ik = omci::integrityKey(key("000102030405060708090a0b0c0d0e0f"));
  omci::Frame f;
  f.tci = 0x0102;
  f.type = omci::kTypeAk | omci::kSet;
  f.device = omci::kExtendedDevice;
  f.meClass = 0xFFE9;
  f.meInstance = 1;
  f.contents = {0, 0, 0, 0, 0};
  const std::vector<uint8_t> bytes = omci::encodeFrame(f, &ik, omci::Direction::kToOlt);
  const std::vector<uint8_t> body =
      hex("0102"
          "28"
          "0b"
          "ffe9"
          "0001"
          "0005"
          "0000000000");
  ASSERT_EQ(bytes.size(), body.size() + 4);
  EXPECT_EQ(omci::toHex(bytes.data(), body.size()), omci::toHex(body.data(), body.size()));
  EXPECT_EQ(omci::load_be32(bytes.data() + body.size()),
            omci::messageMic(ik, omci::Direction::kToOlt, body.data(), body.size()));
  // Without a key there is no extended message to send.
  EXPECT_TRUE(omci::encodeFrame(f, nullptr, omci::Direction::kToOlt).empty());
  // The largest one: 1966 bytes of contents, 1980 in all.
  f.contents.assign(omci::kExtendedContentsMax, 0x5A);
  const std::vector<uint8_t> largest = omci::encodeFrame(f, &ik, omci::Direction::kToOlt);
  EXPECT_EQ(largest.size(), 1980u);
  omci::Frame back;
  EXPECT_EQ(omci::decodeFrame(largest.data(), largest.size(), &ik, omci::Direction::kToOlt, back),
            omci::Decoded::kOk);
  EXPECT_EQ(back.contents.size(), 1966u);
}

TEST(OmciFrame, EveryFailedCheckIsNamed) {
  const omci::Key ik =
      omci::integrityKey(key("38f3"
                             "0000000000000000000000000000"));
  omci::Frame f;
  f.tci = 7;
  f.type = omci::kTypeAr | omci::kGet;
  f.meClass = 0xFFF1;
  f.contents = {0x80, 0};
  // base and ext are built from the same fields and differ only in the device byte. Every bad case
  // below is one of these two with a single byte changed or the length cut or padded.
  const std::vector<uint8_t> base = omci::encodeFrame(f, nullptr, omci::Direction::kToOnu);
  f.device = omci::kExtendedDevice;
  const std::vector<uint8_t> ext = omci::encodeFrame(f, &ik, omci::Direction::kToOnu);
  // Takes a copy and overwrites one byte. Using at() means an offset past the end throws instead
  // of writing out of bounds.
  auto with = [](std::vector<uint8_t> b, size_t at, uint8_t v) {
    b.at(at) = v;
    return b;
  };
  // Truncates the copy, or pads it with zero bytes, to exactly n bytes.
  auto sized = [](std::vector<uint8_t> b, size_t n) {
    b.resize(n, 0);
    return b;
  };
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    const omci::Key *key;
    omci::Direction dir;
    omci::Decoded expected;
  } const cases[] = {
      {"baseline", base, nullptr, omci::Direction::kToOnu, omci::Decoded::kOk},
      {"extended", ext, &ik, omci::Direction::kToOnu, omci::Decoded::kOk},
      {"empty", {}, nullptr, omci::Direction::kToOnu, omci::Decoded::kBadLength},
      {"header cut short", sized(base, 7), nullptr, omci::Direction::kToOnu,
       omci::Decoded::kBadLength},
      {"baseline a byte short", sized(base, 47), nullptr, omci::Direction::kToOnu,
       omci::Decoded::kBadLength},
      {"baseline a byte long", sized(base, 49), nullptr, omci::Direction::kToOnu,
       omci::Decoded::kBadLength},
      {"baseline without trailer", sized(base, 40), nullptr, omci::Direction::kToOnu,
       omci::Decoded::kBadLength},
      {"device 0x0c", with(base, 3, 0x0C), nullptr, omci::Direction::kToOnu,
       omci::Decoded::kBadDevice},
      {"CPCS-UU", with(base, 40, 1), nullptr, omci::Direction::kToOnu, omci::Decoded::kBadTrailer},
      {"CPI", with(base, 41, 1), nullptr, omci::Direction::kToOnu, omci::Decoded::kBadTrailer},
      {"SDU length 0x0027", with(base, 43, 0x27), nullptr, omci::Direction::kToOnu,
       omci::Decoded::kBadTrailer},
      {"CRC", with(base, 47, base[47] ^ 1), nullptr, omci::Direction::kToOnu,
       omci::Decoded::kBadTrailer},
      {"a contents bit", with(base, 20, 1), nullptr, omci::Direction::kToOnu,
       omci::Decoded::kBadTrailer},
      {"extended without a key", ext, nullptr, omci::Direction::kToOnu, omci::Decoded::kNoKey},
      {"MIC", with(ext, ext.size() - 1, ext.back() ^ 1), &ik, omci::Direction::kToOnu,
       omci::Decoded::kBadTrailer},
      {"the other direction's MIC", ext, &ik, omci::Direction::kToOlt, omci::Decoded::kBadTrailer},
      {"extended length one more than sent", with(ext, 9, 3), &ik, omci::Direction::kToOnu,
       omci::Decoded::kBadLength},
      {"extended length 0xffff", with(with(ext, 8, 0xFF), 9, 0xFF), &ik, omci::Direction::kToOnu,
       omci::Decoded::kBadLength},
      {"extended without MIC", sized(ext, 10), &ik, omci::Direction::kToOnu,
       omci::Decoded::kBadLength},
  };
  // The offsets in the cases follow the layouts above. Byte 3 is the device byte. Bytes 40, 41 and
  // 42–43 are CPCS-UU, CPI and SDU length (0x27 = 39). Byte 47 ends the CRC. Byte 20 lies in the
  // contents, so flipping it shows up as a CRC failure. Bytes 8–9 hold the extended contents
  // length: 2 was sent, so a value of 3 claims one byte more. A cut to 10 bytes leaves only the
  // extended header.
  for (const Case &c : cases) {
    omci::Frame out;
    EXPECT_EQ(omci::decodeFrame(c.bytes.data(), c.bytes.size(), c.key, c.dir, out), c.expected)
        << c.name;
  }
  // 1967 bytes of contents: one past the largest.
  std::vector<uint8_t> big = omci::encodeFrame(f, &ik, omci::Direction::kToOnu);
  // The buffer is made 10 + 1967 + 4 = 1981 bytes and the length field is rewritten to match. The
  // size therefore agrees with the header, and only the 1966-byte contents cap can reject the
  // message.
  big.resize(omci::kExtendedHeader + 1967 + omci::kMicSize);
  omci::store_be16(big.data() + 8, 1967);
  omci::Frame out;
  EXPECT_EQ(omci::decodeFrame(big.data(), big.size(), &ik, omci::Direction::kToOnu, out),
            omci::Decoded::kBadLength);
}

TEST(OmciFrame, KeysAndHexLines) {
  omci::Key k{};
  // Surrounding whitespace and an uppercase digit are accepted. The rejected inputs are an empty
  // string, 2 bytes, 17 bytes, a non-hex digit, and 31 digits.
  EXPECT_TRUE(omci::parseKey(" 000102030405060708090a0b0c0d0e0F\n", k));
  EXPECT_EQ(k[15], 0x0F);
  for (const char *bad : {"", "0001", "000102030405060708090a0b0c0d0e0f00",
                          "000102030405060708090a0b0c0d0e0g", "000102030405060708090a0b0c0d0e0"})
    EXPECT_FALSE(omci::parseKey(bad, k)) << bad;
  std::vector<uint8_t> bytes;
  // Spaces and tabs between byte pairs are skipped, but an odd number of digits ("abc") fails.
  EXPECT_TRUE(omci::fromHex("00 0a\tFF", bytes));
  EXPECT_EQ(omci::toHex(bytes.data(), bytes.size()), "000aff");
  EXPECT_FALSE(omci::fromHex("abc", bytes));
  // 1981 bytes, one past the 1980-byte largest extended message, are refused when no limit
  // argument is given.
  EXPECT_FALSE(omci::fromHex(std::string(2 * 1981, '0'), bytes));
}

}  // namespace
