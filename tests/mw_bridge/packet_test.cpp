// The packet module on its own: reading from a stream (real socket pairs, and
// a scripted recv where the kernel would not cut a read short), length,
// writing, the dump, and the small number parsers beside them.
#include "packet.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cwmp_link.h"
#include "packet_bytes.h"

namespace {

using mwtest::Bytes;
using mwtest::field;
using mwtest::packet;

// A packet of exactly `total` bytes: one field padded to fit.
Bytes packetOfLength(size_t total) {
  // The opcode and field-count bytes plus the 3-byte field header take 5 bytes, so the value gets
  // total - 5; for example, 2048 gives a 2043-byte value. `total` must be at least 5.
  return packet(mw::OP_ParameterSet, {field(mw::TYPE_ParaValues, std::string(total - 5, 'v'))});
}

// A connected Unix stream pair. fd[0] is the end readPacket reads from and fd[1] is the end the
// test writes to. The destructor closes only ends still at 0 or above.
struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~SocketPair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  // The whole stream goes in one write before any read, and a short write fails the test.
  void put(const Bytes &b) {
    ASSERT_EQ(write(fd[1], b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }
  // Closing the writing end makes the reader see end of stream once the written bytes are used up.
  // Setting -1 keeps the destructor from closing it a second time.
  void hangUp() {
    close(fd[1]);
    fd[1] = -1;
  }
};

// Each case writes a stream, hangs up and reads one packet. `length` is readPacket's expected
// result and `error` its errno on failure. With MSG_WAITALL, a stream that closes early first
// comes back short, which readPacket reports as a note, then as 0, which it turns into ECONNRESET.
TEST(ReadPacket, StreamsOfBytes) {
  struct Case {
    const char *name;
    Bytes stream;
    ssize_t length;  // -1: the read fails
    int error;
    // Counts the "recv errno: EINTR." lines readPacket prints to stdout, one per short read.
    int notes = 0;  // short reads before the stream closed
  } const cases[] = {
      {"register, no field", {0x3D, 0x00}, 2, 0},
      {"register ok 200", {0x3E, 0x01, 0x07, 0x00, 0x03, '2', '0', '0'}, 8, 0},
      {"empty value", {0x3F, 0x02, 0x04, 0x00, 0x00, 0x05, 0x00, 0x01, 'x'}, 9, 0},
      {"length 01 00 is 256", packet(0x3F, {field(5, std::string(256, 'a'))}), 261, 0},
      {"ends at exactly 2048", packetOfLength(2048), 2048, 0},
      {"value one past 2048", packetOfLength(2049), -1, EMSGSIZE},
      {"value length ffff", {0x3F, 0x01, 0x05, 0xFF, 0xFF}, -1, EMSGSIZE},
      {"header past 2048",
       [] {
         // A 2046-byte packet whose count is raised to 2: a second header would need bytes 2046 to
         // 2048, past the limit, so the read fails with EMSGSIZE.
         Bytes p = packetOfLength(2046);
         p[1] = 2;
         return p;
       }(),
       -1, EMSGSIZE},
      {"255 empty fields",
       [] {
         // The largest field count, 255, each field a 3-byte header with length 0, gives 2 + 765 =
         // 767 bytes.
         Bytes p = {0x43, 255};
         for (int i = 0; i < 255; ++i) p.insert(p.end(), {0x04, 0x00, 0x00});
         return p;
       }(),
       2 + 255 * 3, 0},
      {"closed before a byte", {}, -1, ECONNRESET},
      {"closed after the opcode", {0x3D}, -1, ECONNRESET, 1},
      {"closed inside a value", {0x3E, 0x01, 0x07, 0x00, 0x03, '2'}, -1, ECONNRESET, 1},
  };
  for (const Case &c : cases) {
    SocketPair s;
    s.put(c.stream);
    s.hangUp();
    uint8_t buf[mw::kPacketMax];
    // Cleared so that a failing case's errno can only come from readPacket.
    errno = 0;
    testing::internal::CaptureStdout();
    const ssize_t got = mw::readPacket(s.fd[0], buf);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, c.length) << c.name;
    std::string notes;
    for (int i = 0; i < c.notes; ++i) notes += "recv errno: EINTR.\n";
    EXPECT_EQ(printed, notes) << c.name;
    // On success the buffer must hold exactly the stream that was written; on failure only errno
    // is checked.
    if (c.length > 0) {
      EXPECT_EQ(Bytes(buf, buf + got), c.stream) << c.name;
    } else {
      EXPECT_EQ(errno, c.error) << c.name;
    }
  }
}

// Both packets arrive in one write and no hang-up follows, so readPacket must stop at the 2 bytes
// the first packet's headers call for and leave the second whole for the next call.
TEST(ReadPacket, NextPacketFollowsOnTheSameStream) {
  SocketPair s;
  const Bytes a = {0x3D, 0x00}, b = packet(0x43, {field(4, "Device.")});
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  s.put(both);
  uint8_t buf[mw::kPacketMax];
  ASSERT_EQ(mw::readPacket(s.fd[0], buf), 2);
  ASSERT_EQ(mw::readPacket(s.fd[0], buf), static_cast<ssize_t>(b.size()));
  EXPECT_EQ(Bytes(buf, buf + b.size()), b);
}

// A recv that hands out a script of results over a fixed stream, and records
// how much each call asked for.
struct ScriptedRecv {
  // The bytes handed out; `at` is how far they have been consumed.
  Bytes stream;
  size_t at = 0;
  // Once the script runs out, each call gets as much as it asked for.
  std::vector<long> script;  // >0: give at most this many; 0: closed; <0: fail with -errno
  size_t step = 0;
  // One entry per call, showing that readPacket asks only for the bytes it still lacks.
  std::vector<size_t> asked;
  std::vector<int> flags;
};
// A global because readPacket takes a plain function pointer with no context. Each test sets it
// before reading and resets it afterwards.
ScriptedRecv *gScript = nullptr;

// A call gets the least of the scripted amount, the requested length and what is left of the
// stream, so it returns 0 once the stream is used up.
ssize_t scriptedRecv(int, void *buf, size_t len, int flags) {
  ScriptedRecv &s = *gScript;
  s.asked.push_back(len);
  s.flags.push_back(flags);
  long next = s.step < s.script.size() ? s.script[s.step++] : static_cast<long>(len);
  if (next < 0) {
    errno = static_cast<int>(-next);
    return -1;
  }
  size_t n = std::min({static_cast<size_t>(next), len, s.stream.size() - s.at});
  std::memcpy(buf, s.stream.data() + s.at, n);
  s.at += n;
  return static_cast<ssize_t>(n);
}

// The 8-byte stream is read as 2 (opcode, count), then 3 (header), then 3 ("200"). Byte by byte: 2
// becomes 1+1, 3 becomes 1+1+1 twice, giving five short reads and five notes. An EINTR repeats the
// same request: 2,2 then 3,3,3.
TEST(ReadPacket, ShortAndInterruptedReadsGoOnWhereTheyBelong) {
  struct Case {
    const char *name;
    std::vector<long> script;
    std::vector<size_t> asked;
    int notes;  // "recv errno: EINTR." lines
  } const cases[] = {
      {"whole reads", {}, {2, 3, 3}, 0},
      {"1 of 3 then the 2 missing", {2, 1}, {2, 3, 2, 3}, 1},
      {"EINTR retries the same count", {-EINTR, 2, -EINTR}, {2, 2, 3, 3, 3}, 2},
      {"byte by byte", {1, 1, 1, 1, 1, 1, 1, 1}, {2, 1, 3, 2, 1, 3, 2, 1}, 5},
  };
  const Bytes stream = {0x3E, 0x01, 0x07, 0x00, 0x03, '2', '0', '0'};
  for (const Case &c : cases) {
    ScriptedRecv s{stream, 0, c.script, 0, {}, {}};
    gScript = &s;
    uint8_t buf[mw::kPacketMax];
    testing::internal::CaptureStdout();
    // The descriptor 7 is never used, since scriptedRecv ignores it.
    const ssize_t got = mw::readPacket(7, buf, scriptedRecv);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, 8) << c.name;
    EXPECT_EQ(Bytes(buf, buf + 8), stream) << c.name;
    EXPECT_EQ(s.asked, c.asked) << c.name;
    std::string notes;
    for (int i = 0; i < c.notes; ++i) notes += "recv errno: EINTR.\n";
    EXPECT_EQ(printed, notes) << c.name;
    // Every call, retries included, must ask recv to wait for all the bytes.
    for (int f : s.flags) EXPECT_EQ(f, MSG_WAITALL) << c.name;
  }
  gScript = nullptr;
}

TEST(ReadPacket, OtherRecvErrorsFailTheRead) {
  // The 2-byte head arrives, then the header read fails with ECONNRESET. Unlike EINTR, this ends
  // the read with -1 and errno left as recv set it.
  ScriptedRecv s{{0x3E, 0x01, 0x07, 0x00, 0x03, '2', '0', '0'}, 0, {2, -ECONNRESET}, 0, {}, {}};
  gScript = &s;
  uint8_t buf[mw::kPacketMax];
  EXPECT_EQ(mw::readPacket(7, buf, scriptedRecv), -1);
  EXPECT_EQ(errno, ECONNRESET);
  EXPECT_EQ(s.asked.size(), 2u) << "no retry after a real error";
  gScript = nullptr;
}

// packetLength follows the packet's own headers and gives -1 when a header or value would end past
// `area`. In "header past the area", the second header starts at byte 5 and needs up to byte 7,
// beyond area 7. The limit is the area passed in, so 2052 is accepted.
TEST(PacketLength, FromItsOwnHeadersWithinTheArea) {
  struct Case {
    const char *name;
    Bytes bytes;
    size_t area;
    ssize_t length;
  } const cases[] = {
      {"no field", {0x3D, 0x00}, 2048, 2},
      {"one field", {0x3E, 0x01, 0x07, 0x00, 0x03, '2', '0', '0'}, 2048, 8},
      {"exactly the area", {0x3E, 0x01, 0x07, 0x00, 0x03, '2', '0', '0'}, 8, 8},
      {"value past the area", {0x3E, 0x01, 0x07, 0x00, 0x03, '2', '0', '0'}, 7, -1},
      {"header past the area", {0x3E, 0x02, 0x07, 0x00, 0x00, 0x07, 0x00}, 7, -1},
      {"2052-byte message area", packetOfLength(2052), 2052, 2052},
      {"length ffff", {0x3F, 0x01, 0x05, 0xFF, 0xFF}, 2052, -1},
      {"area shorter than the header", {0x3D}, 1, -1},
  };
  for (const Case &c : cases) {
    Bytes padded = c.bytes;
    EXPECT_EQ(mw::packetLength(padded.data(), c.area), c.length) << c.name;
  }
}

// Each chunk scriptedSend accepted, its script of results, the script position, and the count of
// calls including failed ones.
std::vector<std::vector<uint8_t>> gSent;
std::vector<long> gSendScript;
size_t gSendStep = 0, gSendCalls = 0;
// Positive script entries accept at most that many bytes and negative ones fail with that errno.
// Every call must pass flags 0.
ssize_t scriptedSend(int, const void *buf, size_t len, int flags) {
  EXPECT_EQ(flags, 0);
  ++gSendCalls;
  long next = gSendStep < gSendScript.size() ? gSendScript[gSendStep++] : static_cast<long>(len);
  if (next < 0) {
    errno = static_cast<int>(-next);
    return -1;
  }
  const size_t n = std::min(static_cast<size_t>(next), len);
  gSent.emplace_back(static_cast<const uint8_t *>(buf), static_cast<const uint8_t *>(buf) + n);
  return static_cast<ssize_t>(n);
}

// writePacket sends the 7 bytes the headers describe, not the 2052-byte area. A send cut to 3 is
// followed by one for the remaining 4, two EINTRs make three calls, and EPIPE is reported on
// stderr with -1.
TEST(WritePacket, SendsExactlyTheHeadersLength) {
  struct Case {
    const char *name;
    std::vector<long> script;
    int result;
    size_t calls;
    bool reported;
  } const cases[] = {
      {"one send", {}, 0, 1, false},
      {"EINTR is repeated", {-EINTR, -EINTR}, 0, 3, false},
      {"a cut-short send goes on with the rest", {3}, 0, 2, false},
      {"a failure is reported", {-EPIPE}, -1, 1, true},
  };
  Bytes pkt = {0x44, 0x01, 0x05, 0x00, 0x02, 'o', 'k'};
  // Filled with 0xEE so that any byte sent past the packet would show up in the joined output.
  pkt.resize(2052, 0xEE);  // what follows the packet in its area is never sent
  for (const Case &c : cases) {
    gSent.clear();
    gSendScript = c.script;
    gSendStep = 0;
    gSendCalls = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(mw::writePacket(3, pkt.data(), pkt.size(), scriptedSend), c.result) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gSendCalls, c.calls) << c.name;
    if (c.reported) {
      EXPECT_EQ(err.rfind("send packet to midware error!\n: ", 0), 0u) << err;
    } else {
      Bytes joined;
      for (const Bytes &b : gSent) joined.insert(joined.end(), b.begin(), b.end());
      EXPECT_EQ(joined, Bytes(pkt.begin(), pkt.begin() + 7)) << c.name;
      EXPECT_EQ(err, "") << c.name;
    }
  }
}

// The field claims 9 value bytes but the area holds 1, so the length check fails before any send
// and errno is EMSGSIZE.
TEST(WritePacket, HeadersPastTheAreaSendNothing) {
  gSent.clear();
  gSendScript.clear();
  const Bytes pkt = {0x44, 0x01, 0x05, 0x00, 0x09, 'x'};
  EXPECT_EQ(mw::writePacket(3, pkt.data(), pkt.size(), scriptedSend), -1);
  EXPECT_EQ(errno, EMSGSIZE);
  EXPECT_TRUE(gSent.empty());
}

// Uses the default send. A packet at the 2048-byte limit travels whole and reads back unchanged.
TEST(WritePacket, ThroughARealSocket) {
  SocketPair s;
  Bytes pkt = packetOfLength(2048);
  ASSERT_EQ(mw::writePacket(s.fd[1], pkt.data()), 0);
  uint8_t buf[mw::kPacketMax];
  ASSERT_EQ(mw::readPacket(s.fd[0], buf), 2048);
  EXPECT_EQ(Bytes(buf, buf + 2048), pkt);
}

// The bytes go into a zeroed kPacketMax area, cut at 2048, and the dump text goes into a memory
// stream. `result` receives dumpPacket's return value.
std::string dumped(const Bytes &bytes, int *result) {
  uint8_t area[mw::kPacketMax] = {};
  std::memcpy(area, bytes.data(), std::min(bytes.size(), sizeof area));
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  *result = mw::dumpPacket(area, out);
  // The memory stream's buffer and size are only final after the stream is closed, so it is closed
  // before they are read.
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  return s;
}

// Opcodes outside the named range print "unkown opcode" and return -1. Types without a name print
// "unkown type". Values print up to their first zero byte, and printing stops at any header or
// value that would pass 2048.
TEST(DumpPacket, Texts) {
  struct Case {
    const char *name;
    Bytes bytes;
    int result;
    std::string text;
  } const cases[] = {
      {"register ok",
       {0x3E, 0x01, 0x07, 0x00, 0x03, '2', '0', '0'},
       0,
       "OP_RegisterOK\nTYPE_Retcode:200\n"},
      {"every named type",
       packet(0x3F,
              {field(0, "m"), field(4, "n"), field(5, "v"), field(7, "r"), field(8, "a"),
               field(9, "t"), field(12, "o"), field(13, "i"), field(15, "l"), field(16, "p")}),
       0,
       "OP_ParameterSet\nTYPE_ModName:m\nTYPE_ParameterNames:n\nTYPE_ParaValues:v\n"
       "TYPE_Retcode:r\nTYPE_ParaAttributes:a\nTYPE_TWM:t\nTYPE_Object:o\nTYPE_Instance:i\n"
       "TYPE_ParaList:l\nTYPE_Operation:p\n"},
      {"unnamed types", packet(0x5A, {field(6, "x"), field(1, ""), field(17, "y"), field(255, "")}),
       0, "OP_MWExitRet\nunkown type\nunkown type\nunkown type\nunkown type\n"},
      {"first and last opcode", {0x3D, 0x00}, 0, "OP_Register\n"},
      {"empty value", packet(0x43, {field(4, "")}), 0, "OP_ParameterGet\nTYPE_ParameterNames:\n"},
      {"value up to its zero byte",
       packet(0x44, {field(5, std::string("ab\0cd", 5)), field(0, "z")}), 0,
       "OP_ParameterGetRet\nTYPE_ParaValues:ab\nTYPE_ModName:z\n"},
      {"format characters stay text", packet(0x44, {field(5, "%s%n%x")}), 0,
       "OP_ParameterGetRet\nTYPE_ParaValues:%s%n%x\n"},
      {"opcode 0x5b", packet(0x5B, {field(7, "200")}), -1, "unkown opcode\n"},
      {"opcode 0x3c", {0x3C, 0x00}, -1, "unkown opcode\n"},
      {"notice 102", {0x66, 0x00}, -1, "unkown opcode\n"},
      {"a field ending at 2048 is the last one",
       [] {
         // The fields end at 2 + 2043 + 3 = 2048. A count of 3 makes the third header start at
         // 2048, so only two fields print.
         Bytes p = packet(0x3F, {field(5, std::string(2040, 'a')), field(4, "")});
         p[1] = 3;  // the third field's header would start at 2048
         return p;
       }(),
       0,
       "OP_ParameterSet\nTYPE_ParaValues:" + std::string(2040, 'a') + "\nTYPE_ParameterNames:\n"},
      {"a value past 2048 is not printed",
       packet(0x3F, {field(5, std::string(2040, 'a')), field(4, "b")}), 0,
       "OP_ParameterSet\nTYPE_ParaValues:" + std::string(2040, 'a') + "\n"},
      {"a length past 2048 is not printed",
       [] {
         Bytes p = packet(0x3F, {field(5, "a"), field(4, std::string(2040, 'b'))});
         // Index 7 is the high length byte of the second field (2 packet bytes, 4 for the first
         // field, 1 type byte). 0x07F8 becomes 0x08F8, or 2296, which runs past the area.
         p[2 + 4 + 1] = 0x08;  // second field claims 2048 + ... bytes
         return p;
       }(),
       0, "OP_ParameterSet\nTYPE_ParaValues:a\n"},
  };
  for (const Case &c : cases) {
    int result = 9;
    EXPECT_EQ(dumped(c.bytes, &result), c.text) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
  }
}

// Names cover exactly 61..90; 60, 91 and the register notice opcode get nullptr.
TEST(Names, EveryOpcodeFromEqualsSignToZ) {
  EXPECT_STREQ(mw::opcodeName(61), "OP_Register");
  EXPECT_STREQ(mw::opcodeName(0x4D), "OP_Reboot");
  EXPECT_STREQ(mw::opcodeName(90), "OP_MWExitRet");
  EXPECT_EQ(mw::opcodeName(60), nullptr);
  EXPECT_EQ(mw::opcodeName(91), nullptr);
  EXPECT_EQ(mw::opcodeName(mw::kOpRegisterNotice), nullptr);
  for (int op = 61; op <= 90; ++op) ASSERT_NE(mw::opcodeName(static_cast<uint8_t>(op)), nullptr);
}

// Only a first field of type 7 counts, read within its own length with leading space, sign and
// trailing text allowed; the value must be exactly 200. "20" followed by a "0" field is not 200,
// and overflowing digits do not confirm.
TEST(Registration, OnlyAFirstRetcodeOf200Confirms) {
  struct Case {
    const char *name;
    Bytes pkt;
    bool confirms;
  } const cases[] = {
      {"200", packet(0x3E, {field(7, "200")}), true},
      {"leading space and sign", packet(0x3E, {field(7, " \t+200")}), true},
      {"digits stop at a letter", packet(0x3E, {field(7, "200OK")}), true},
      {"leading zeros", packet(0x3E, {field(7, "0200")}), true},
      {"404", packet(0x3E, {field(7, "404")}), false},
      {"-200", packet(0x3E, {field(7, "-200")}), false},
      {"2000", packet(0x3E, {field(7, "2000")}), false},
      {"not past the field's length", packet(0x3E, {field(7, "20"), field(0, "0")}), false},
      {"empty", packet(0x3E, {field(7, "")}), false},
      {"another type first", packet(0x3E, {field(0, "200"), field(7, "200")}), false},
      {"no field", {0x3E, 0x00}, false},
      {"huge number", packet(0x3E, {field(7, std::string(40, '9'))}), false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(mw::confirmsRegistration(c.pkt.data()), c.confirms) << c.name;
}

// parsePid returns 1 for a leading integer, even a negative one, and 0 when there is no digit or
// the value passes INT_MAX, as 2147483648 does.
TEST(PidFile, TextParsing) {
  struct Case {
    std::string text;
    int result;
    int pid;
  } const cases[] = {
      {"1234\n", 1, 1234},
      {"  77", 1, 77},
      {"+5x", 1, 5},
      {"-3\n", 1, -3},
      {"", 0, 0},
      {"\n", 0, 0},
      {"abc", 0, 0},
      {"-", 0, 0},
      {"2147483647", 1, 2147483647},
      {"2147483648", 0, 0},
      {"99999999999999999999", 0, 0},
  };
  for (const Case &c : cases) {
    int pid = 0;
    EXPECT_EQ(mw::parsePid(c.text.data(), c.text.size(), &pid), c.result) << c.text;
    // The pid is compared only when parsing succeeded.
    if (c.result == 1) {
      EXPECT_EQ(pid, c.pid) << c.text;
    }
  }
}

}  // namespace
