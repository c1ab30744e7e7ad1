// The location app server's frame handling, driven through a socket pair
// (read_from_client on a slot of the test's making), with the real store;
// its restart after a failed set-up under the controlled clock; and the
// whole road from the phone app to the management server.
#include "app_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "agent.h"
#include "harness.h"
#include "mib.h"
#include "run.h"
#include "virtual_clock.h"

namespace {

using namespace qtest;

// What feed saw of one connection. lastRead is read_from_client's last return, replied tells
// whether any bytes came back, and wellFramed whether the reply's length word matched the bytes
// after it; it starts true so an outcome without a reply never fails a framing check.
struct Outcome {
  int lastRead = 0;  // what read_from_client said last
  bool replied = false;
  std::string reply;  // the reply's payload
  bool wellFramed = true;
};

// Sends `bytes` in pieces of the given sizes (the rest in one last piece),
// calling read_from_client after each, as the server would after select.
Outcome feed(const std::string &bytes, std::vector<size_t> pieces = {}, bool peerGone = false) {
  // sv[0] stands for the server's accepted connection and sv[1] for the client; CLOEXEC keeps both
  // out of programs the tests start.
  int sv[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  // The table is cleared first so a slot left by an earlier call cannot hold this descriptor
  // number, which the kernel hands out again once it is closed.
  qorbe::app::clearSlots();
  socketbuff[1].fd = sv[0];  // any slot: the server finds it by descriptor
  // A lastActive of 1 differs from the 500 passed as the time below, so the check after each read
  // shows that read_from_client stamps the slot with the time it is given.
  socketbuff[1].lastActive = 1;
  Outcome o;
  size_t at = 0;
  // The whole length goes last; the min below cuts it to what remains. For a 30-byte frame and
  // pieces {4}, the loop writes 4 bytes, then 26; if the given pieces already cover everything,
  // the extra piece is 0 and ends the loop.
  pieces.push_back(bytes.size());
  for (size_t piece : pieces) {
    size_t n = std::min(piece, bytes.size() - at);
    if (n == 0) break;
    EXPECT_EQ(write(sv[1], bytes.data() + at, n), static_cast<ssize_t>(n));
    at += n;
    // The client end closes right after the last byte is written, so by the time the server writes
    // its reply the peer has gone.
    if (peerGone && at == bytes.size()) close(sv[1]);
    o.lastRead = read_from_client(sv[0], 500);
    EXPECT_EQ(socketbuff[1].lastActive, 500u);
    // A nonzero return means the server is done with the connection (these tests expect -1); 0
    // means it waits for more bytes, so the next piece is sent.
    if (o.lastRead != 0) break;
  }
  // The server end can close before the reply is read: anything it wrote already sits in sv[1]'s
  // receive buffer.
  close(sv[0]);
  qorbe::app::clearSlots();
  // With peerGone sv[1] was closed already, so there is no reply to read and nothing left to
  // close.
  if (peerGone) return o;
  char buf[4096];
  // One non-blocking read takes whatever reply is queued; with none, recv returns -1 and replied
  // stays false.
  ssize_t got = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
  if (got > 0) {
    o.replied = true;
    // The length word is big-endian: a 20-byte payload comes as bytes 00 00 00 14, giving 20, and
    // wellFramed then needs got to be 24.
    uint32_t len = (uint32_t{static_cast<unsigned char>(buf[0])} << 24) |
                   (uint32_t{static_cast<unsigned char>(buf[1])} << 16) |
                   (uint32_t{static_cast<unsigned char>(buf[2])} << 8) |
                   static_cast<unsigned char>(buf[3]);
    o.wellFramed = got >= 4 && len == static_cast<uint32_t>(got - 4);
    // The payload is what follows the 4-byte word; a reply of 4 bytes or fewer leaves it empty.
    o.reply.assign(buf + 4, static_cast<size_t>(got > 4 ? got - 4 : 0));
  }
  close(sv[1]);
  return o;
}

// The store's view of an item, whatever its kind.
using Value = std::variant<std::string, int32_t>;
// How each item sits in the store, which decides how many bytes read takes and whether they are
// signed: the same 16 bits read as 65531 for U16 and as -5 for I16.
enum class Kind { Text, I32, I16, U16 };
const std::map<int, Kind> kItems = {
    {MIB_QORBE_A_LONGITUDE, Kind::Text},     {MIB_QORBE_A_LATITUDE, Kind::Text},
    {MIB_QORBE_A_ELEVATION, Kind::I16},      {MIB_QORBE_A_HORIZONTAL_ERROR, Kind::U16},
    {MIB_QORBE_A_VERTICAL_ERROR, Kind::U16}, {MIB_QORBE_A_AREA_CODE, Kind::Text},
    {MIB_QORBE_A_LOCK_TIME, Kind::I32},      {MIB_QORBE_A_GIS_DIGEST, Kind::Text},
    {MIB_QORBE_A_LOCATION_OK, Kind::I32},
};

// Reads an item into a zeroed, 8-aligned buffer, so a text shorter than the buffer ends in a NUL,
// and widens every integer kind to int32_t so values of all kinds compare through one Value type.
Value read(int item) {
  alignas(8) unsigned char raw[4096] = {};
  EXPECT_TRUE(mib_get(item, raw)) << item;
  switch (kItems.at(item)) {
    case Kind::Text:
      return std::string(reinterpret_cast<char *>(raw));
    case Kind::I32: {
      int32_t v;
      std::memcpy(&v, raw, 4);
      return v;
    }
    case Kind::I16: {
      int16_t v;
      std::memcpy(&v, raw, 2);
      return int32_t{v};
    }
    case Kind::U16: {
      uint16_t v;
      std::memcpy(&v, raw, 2);
      return int32_t{v};
    }
  }
  // Reached only for a Kind outside the four listed.
  return 0;
}

// Marks in every item, so that a value the server leaves alone shows.
std::map<int, Value> markStore() {
  // The marks differ from every value a case writes, and the flag starts at 0 so requests are not
  // refused as already set.
  std::map<int, Value> marks = {
      {MIB_QORBE_A_LONGITUDE, std::string("mark-lon")},
      {MIB_QORBE_A_LATITUDE, std::string("mark-lat")},
      {MIB_QORBE_A_ELEVATION, 111},
      {MIB_QORBE_A_HORIZONTAL_ERROR, 222},
      {MIB_QORBE_A_VERTICAL_ERROR, 333},
      {MIB_QORBE_A_AREA_CODE, std::string("mark-area")},
      {MIB_QORBE_A_LOCK_TIME, 444},
      {MIB_QORBE_A_GIS_DIGEST, std::string("mark-gis")},
      {MIB_QORBE_A_LOCATION_OK, 0},
  };
  // Texts are set as they are; integers are cut to the item's width, so a mark must fit it, as 111
  // to 444 do.
  for (auto &[item, v] : marks) {
    if (auto *text = std::get_if<std::string>(&v)) {
      setText(item, *text);
    } else {
      int32_t n = std::get<int32_t>(v);
      switch (kItems.at(item)) {
        case Kind::I16:
          setI16(item, static_cast<int16_t>(n));
          break;
        case Kind::U16:
          setU16(item, static_cast<uint16_t>(n));
          break;
        default:
          setI32(item, n);
      }
    }
  }
  return marks;
}

// Quotes set texts apart from numbers, so a text item holding "0" never compares equal to the
// number 0.
std::string show(const Value &v) {
  if (auto *t = std::get_if<std::string>(&v)) return "\"" + *t + "\"";
  return std::to_string(std::get<int32_t>(v));
}

// What a 32-bit integer becomes in a text item: its bytes, up to the first NUL.
std::string intAsText(int32_t v) {
  // Five bytes with the last one zero end the text even when all four bytes of the integer are
  // nonzero; the bytes come in the machine's own order, and a zero low byte gives an empty text.
  char bytes[5] = {};
  std::memcpy(bytes, &v, 4);
  return bytes;
}

// The four keys a request must carry; without any of them the reply is -1 with the request's ID.
const std::string kRequired =
    "\"Longitude\":1.25,\"Latitude\":2.5,\"Elevation\":3,\"HorizontalError\":4";

// flagBefore is the location flag set before the request goes out; reply is the expected payload,
// without its length word.
struct Case {
  const char *what;
  std::string payload;
  int32_t flagBefore;
  std::string reply;
  std::map<int, Value> changed;  // every other item keeps its mark
};

class AppFrames : public ::testing::Test {
 protected:
  void SetUp() override { marks_ = markStore(); }
  // Each case marks the store again, so what one case wrote never carries into the next; every
  // case must end the connection (-1) with one well-framed reply.
  void check(const Case &c) {
    marks_ = markStore();
    setI32(MIB_QORBE_A_LOCATION_OK, c.flagBefore);
    Outcome o = feed(frame(c.payload));
    EXPECT_EQ(o.lastRead, -1) << c.what;
    EXPECT_TRUE(o.replied) << c.what;
    EXPECT_TRUE(o.wellFramed) << c.what;
    EXPECT_EQ(o.reply, c.reply) << c.what;
    std::map<int, Value> want = marks_;
    // The flag is expected to keep flagBefore unless changed says otherwise; every accepted
    // request lists it as 1.
    want[MIB_QORBE_A_LOCATION_OK] = c.flagBefore;
    for (auto &[item, v] : c.changed) want[item] = v;
    for (auto &[item, v] : want)
      EXPECT_EQ(show(read(item)), show(v)) << c.what << ": item " << item;
  }
  std::map<int, Value> marks_;
};

TEST_F(AppFrames, ValuesReachTheStoreByTheirJsonKind) {
  // Worked cuts used below: 70000 keeps its low 16 bits, 70000 - 65536 = 4464; -5 as an unsigned
  // 16-bit value is 65531; 65537 becomes 1. An ID of 99999999999 saturates to 2147483647; as an
  // elevation it saturates to 0x7FFFFFFF, whose low 16 bits 0xFFFF read as -1 signed, while
  // -99999999999 saturates to 0x80000000, whose low 16 bits are 0.
  const Case cases[] = {
      {"every key, reals rounded to five decimals, 16-bit cuts",
       R"({"RPCMethod":"SetLocationInfo","ID":7,"Longitude":116.397128,"Latitude":39.916527,)"
       R"("Elevation":70000,"HorizontalError":-5,"AltitudeError":65537,"AreaCode":"010",)"
       R"("TimeStamp":"1700000000","GISDigest":"d41d8cd98f00b204"})",
       0,
       R"({"Result":0,"ID":7})",
       {{MIB_QORBE_A_LONGITUDE, std::string("116.39713")},
        {MIB_QORBE_A_LATITUDE, std::string("39.91653")},
        {MIB_QORBE_A_ELEVATION, 4464},
        {MIB_QORBE_A_HORIZONTAL_ERROR, 65531},
        {MIB_QORBE_A_VERTICAL_ERROR, 1},
        {MIB_QORBE_A_AREA_CODE, std::string("010")},
        {MIB_QORBE_A_LOCK_TIME, 1700000000},
        {MIB_QORBE_A_GIS_DIGEST, std::string("d41d8cd98f00b204")},
        {MIB_QORBE_A_LOCATION_OK, 1}}},
      {"names and method in any case; negative elevation keeps its 16-bit pattern",
       R"({"rpcmethod":"setLOCATIONinfo","id":-2,"LONGITUDE":-0.000004,"latitude":1e2,)"
       R"("ELEVATION":-5,"horizontalerror":65535})",
       0,
       R"({"Result":0,"ID":-2})",
       {{MIB_QORBE_A_LONGITUDE, std::string("-0.00000")},
        {MIB_QORBE_A_LATITUDE, std::string("100.00000")},
        {MIB_QORBE_A_ELEVATION, -5},
        {MIB_QORBE_A_HORIZONTAL_ERROR, 65535},
        {MIB_QORBE_A_LOCATION_OK, 1}}},
      {"integers beyond 32 bits saturate before the cut; an integer longitude is handed over as "
       "one",
       R"({"RPCMethod":"SetLocationInfo","ID":99999999999,"Longitude":116,"Latitude":2.5,)"
       R"("Elevation":99999999999,"HorizontalError":-99999999999,"TimeStamp":99999999999})",
       0,
       R"({"Result":0,"ID":2147483647})",
       {{MIB_QORBE_A_LONGITUDE, intAsText(116)},
        {MIB_QORBE_A_LATITUDE, std::string("2.50000")},
        {MIB_QORBE_A_ELEVATION, -1},
        {MIB_QORBE_A_HORIZONTAL_ERROR, 0},
        {MIB_QORBE_A_LOCK_TIME, INT32_MAX},
        {MIB_QORBE_A_LOCATION_OK, 1}}},
      {"a time stamp text is read as atoi reads it, kept to 32 bits",
       "{\"RPCMethod\":\"SetLocationInfo\",\"ID\":1," + kRequired +
           ",\"TimeStamp\":\" \\t-42abc\"}",
       0,
       R"({"Result":0,"ID":1})",
       {{MIB_QORBE_A_LONGITUDE, std::string("1.25000")},
        {MIB_QORBE_A_LATITUDE, std::string("2.50000")},
        {MIB_QORBE_A_ELEVATION, 3},
        {MIB_QORBE_A_HORIZONTAL_ERROR, 4},
        {MIB_QORBE_A_LOCK_TIME, -42},
        {MIB_QORBE_A_LOCATION_OK, 1}}},
      {"a time stamp text without digits is 0; one too large saturates",
       "{\"RPCMethod\":\"SetLocationInfo\",\"ID\":1," + kRequired + ",\"TimeStamp\":\"x12\"}",
       0,
       R"({"Result":0,"ID":1})",
       {{MIB_QORBE_A_LONGITUDE, std::string("1.25000")},
        {MIB_QORBE_A_LATITUDE, std::string("2.50000")},
        {MIB_QORBE_A_ELEVATION, 3},
        {MIB_QORBE_A_HORIZONTAL_ERROR, 4},
        {MIB_QORBE_A_LOCK_TIME, 0},
        {MIB_QORBE_A_LOCATION_OK, 1}}},
      {"true counts as present and writes nothing",
       R"({"RPCMethod":"SetLocationInfo","ID":3,"Longitude":1.25,"Latitude":2.5,"Elevation":true,)"
       R"("HorizontalError":false})",
       0,
       R"({"Result":0,"ID":3})",
       {{MIB_QORBE_A_LONGITUDE, std::string("1.25000")},
        {MIB_QORBE_A_LATITUDE, std::string("2.50000")},
        {MIB_QORBE_A_LOCATION_OK, 1}}},
      {"null counts as absent: the present keys are written, the flag stays 0",
       R"({"RPCMethod":"SetLocationInfo","ID":4,"Longitude":1.25,"Latitude":2.5,"Elevation":null,)"
       R"("HorizontalError":4})",
       0,
       R"({"Result":-1,"ID":4})",
       {{MIB_QORBE_A_LONGITUDE, std::string("1.25000")},
        {MIB_QORBE_A_LATITUDE, std::string("2.50000")},
        {MIB_QORBE_A_HORIZONTAL_ERROR, 4}}},
      {"a missing required key: -1, the others already written",
       R"({"RPCMethod":"SetLocationInfo","ID":5,"Longitude":1.25,"Latitude":2.5,"Elevation":3})",
       0,
       R"({"Result":-1,"ID":5})",
       {{MIB_QORBE_A_LONGITUDE, std::string("1.25000")},
        {MIB_QORBE_A_LATITUDE, std::string("2.50000")},
        {MIB_QORBE_A_ELEVATION, 3}}},
      {"arrays, objects and nested names are absent",
       R"({"RPCMethod":"SetLocationInfo","ID":6,"Longitude":[1],"Latitude":{"x":1},)"
       R"("Location":{"Elevation":3},"HorizontalError":4})",
       0,
       R"({"Result":-1,"ID":6})",
       {{MIB_QORBE_A_HORIZONTAL_ERROR, 4}}},
      {"no ID: -1 with ID 0, nothing written",
       "{\"RPCMethod\":\"SetLocationInfo\"," + kRequired + "}",
       0,
       R"({"Result":-1,"ID":0})",
       {}},
      {"an ID that is no integer counts as none",
       "{\"RPCMethod\":\"SetLocationInfo\",\"ID\":\"8\"," + kRequired + "}",
       0,
       R"({"Result":-1,"ID":0})",
       {}},
      {"a real ID is no integer either",
       "{\"RPCMethod\":\"SetLocationInfo\",\"ID\":8.5," + kRequired + "}",
       0,
       R"({"Result":-1,"ID":0})",
       {}},
      {"location already set: -3 with the request's own ID, nothing written",
       "{\"RPCMethod\":\"SetLocationInfo\",\"ID\":12," + kRequired + "}",
       1,
       R"({"Result":-3,"ID":12})",
       {}},
      {"a flag of any non-zero value refuses too",
       "{\"RPCMethod\":\"SetLocationInfo\",\"ID\":13," + kRequired + "}",
       -7,
       R"({"Result":-3,"ID":13})",
       {}},
      {"fifteen characters of a real fit",
       R"({"RPCMethod":"SetLocationInfo","ID":9,"Longitude":999999999.99999,"Latitude":-99999999.99999,)"
       R"("Elevation":1,"HorizontalError":2})",
       0,
       R"({"Result":0,"ID":9})",
       {{MIB_QORBE_A_LONGITUDE, std::string("999999999.99999")},
        {MIB_QORBE_A_LATITUDE, std::string("-99999999.99999")},
        {MIB_QORBE_A_ELEVATION, 1},
        {MIB_QORBE_A_HORIZONTAL_ERROR, 2},
        {MIB_QORBE_A_LOCATION_OK, 1}}},
      {"a real whose text would pass fifteen characters refuses the request; that key is not "
       "written",
       R"({"RPCMethod":"SetLocationInfo","ID":10,"Longitude":1.25,"Latitude":1e20,"Elevation":1,)"
       R"("HorizontalError":2})",
       0,
       R"({"Result":-1,"ID":10})",
       {{MIB_QORBE_A_LONGITUDE, std::string("1.25000")},
        {MIB_QORBE_A_ELEVATION, 1},
        {MIB_QORBE_A_HORIZONTAL_ERROR, 2}}},
      {"... an optional key too",
       "{\"RPCMethod\":\"SetLocationInfo\",\"ID\":11," + kRequired + ",\"AreaCode\":-1000000000.5}",
       0,
       R"({"Result":-1,"ID":11})",
       {{MIB_QORBE_A_LONGITUDE, std::string("1.25000")},
        {MIB_QORBE_A_LATITUDE, std::string("2.50000")},
        {MIB_QORBE_A_ELEVATION, 3},
        {MIB_QORBE_A_HORIZONTAL_ERROR, 4}}},
      {"a text the store cannot hold refuses the request",
       "{\"RPCMethod\":\"SetLocationInfo\",\"ID\":14," + kRequired + ",\"GISDigest\":\"" +
           std::string(300, 'g') + "\"}",
       0,
       R"({"Result":-1,"ID":14})",
       {{MIB_QORBE_A_LONGITUDE, std::string("1.25000")},
        {MIB_QORBE_A_LATITUDE, std::string("2.50000")},
        {MIB_QORBE_A_ELEVATION, 3},
        {MIB_QORBE_A_HORIZONTAL_ERROR, 4}}},
      {"an empty text for a 16-bit item is handed over without reading past it",
       R"({"RPCMethod":"SetLocationInfo","ID":15,"Longitude":"E116","Latitude":"N39","Elevation":"",)"
       R"("HorizontalError":4})",
       0,
       R"({"Result":0,"ID":15})",
       {{MIB_QORBE_A_LONGITUDE, std::string("E116")},
        {MIB_QORBE_A_LATITUDE, std::string("N39")},
        {MIB_QORBE_A_ELEVATION, 0},
        {MIB_QORBE_A_HORIZONTAL_ERROR, 4},
        {MIB_QORBE_A_LOCATION_OK, 1}}},
  };
  // The order of the cases does not matter: check restores every mark and the flag before each
  // one.
  for (const Case &c : cases) check(c);
}

TEST_F(AppFrames, OnlyAWellFormedSetLocationInfoIsAnswered) {
  // Each of these gets no reply at all, not even -1. The last one is built with an explicit length
  // so it keeps the NUL inside the method name, where a plain C string would end.
  const std::string silent[] = {
      "",
      "not json",
      "[1,2]",
      "\"SetLocationInfo\"",
      "42",
      "{}",
      "{\"ID\":1," + kRequired + "}",
      "{\"RPCMethod\":5,\"ID\":1}",
      "{\"RPCMethod\":[\"SetLocationInfo\"],\"ID\":1}",
      "{\"RPCMethod\":\"GetLocationInfo\",\"ID\":1," + kRequired + "}",
      "{\"RPCMethod\":\"SetLocationInfoX\",\"ID\":1}",
      "{\"Outer\":{\"RPCMethod\":\"SetLocationInfo\"},\"ID\":1}",
      "{\"RPCMethod\":\"SetLocationInfo\",\"ID\":1",
      std::string("{\"RPCMethod\":\"Set\0LocationInfo\",\"ID\":1}", 37),
  };
  for (const std::string &payload : silent) {
    // Re-marking sets the flag back to 0, so the check below shows that no silent payload set it.
    markStore();
    Outcome o = feed(frame(payload));
    EXPECT_EQ(o.lastRead, -1) << payload;
    EXPECT_FALSE(o.replied) << payload << " got " << o.reply;
    EXPECT_EQ(std::get<int32_t>(read(MIB_QORBE_A_LOCATION_OK)), 0);
  }
}

TEST_F(AppFrames, FramesAreReassembledAcrossPiecesAndTheLengthWordIsAwaited) {
  const std::string request = "{\"RPCMethod\":\"SetLocationInfo\",\"ID\":21," + kRequired + "}";
  const std::string whole = frame(request);
  // Each split stops short of the frame's end at least once, so read_from_client must return 0 and
  // keep the partial frame until the rest comes.
  const std::vector<std::vector<size_t>> splits = {
      {1, 1, 1, 1},              // the length word a byte at a time
      {2, 5},                    // word split, then part of the payload
      {4},                       // the word alone
      {4 + request.size() - 1},  // all but the last byte
      {3, 1, 10, 10, 10, 10},
  };
  for (const auto &split : splits) {
    markStore();
    // Every piece but the last keeps the connection open.
    Outcome o = feed(whole, split);
    EXPECT_EQ(o.lastRead, -1);
    EXPECT_EQ(o.reply, R"({"Result":0,"ID":21})");
  }
  // Bytes after the frame (a second request) are ignored: one reply only.
  markStore();
  // The server answers the first frame and ends the connection, so the second frame's ID 22 never
  // shows in a reply.
  Outcome o = feed(whole + frame("{\"RPCMethod\":\"SetLocationInfo\",\"ID\":22}"));
  EXPECT_EQ(o.reply, R"({"Result":0,"ID":21})");
}

TEST_F(AppFrames, AFrameEndsAt2048Bytes) {
  const std::string request = "{\"RPCMethod\":\"SetLocationInfo\",\"ID\":31," + kRequired + "}";
  // 2044 bytes of payload: the request padded with blanks.
  std::string padded = request + std::string(2044 - request.size(), ' ');
  Outcome o = feed(frame(padded), {1000, 1000});
  EXPECT_EQ(o.reply, R"({"Result":0,"ID":31})");

  // 2045 and beyond: closed as soon as the length word is in, no reply.
  for (uint32_t length : {2045u, 2048u, 0x7fffffffu, 0xfffffffcu, 0xffffffffu}) {
    markStore();
    // The length word claims more than the payload holds. Only the 4-byte word goes out as the
    // first piece, and since the server ends the connection after reading it, feed never sends the
    // rest.
    Outcome big = feed(frame(padded + " ", length), {4});
    EXPECT_EQ(big.lastRead, -1) << length;
    EXPECT_FALSE(big.replied) << length;
  }
  // A length word of 0: an empty payload, handled (and not answered) at once.
  Outcome empty = feed(frame("", 0));
  EXPECT_EQ(empty.lastRead, -1);
  EXPECT_FALSE(empty.replied);
}

TEST_F(AppFrames, ReplyToAPeerThatHasGoneFailsQuietly) {
  // Without MSG_NOSIGNAL the write would raise SIGPIPE and end this test
  // process (tests do not ignore it).
  Outcome o =
      feed(frame("{\"RPCMethod\":\"SetLocationInfo\",\"ID\":41," + kRequired + "}"), {}, true);
  EXPECT_EQ(o.lastRead, -1);
  EXPECT_EQ(std::get<int32_t>(read(MIB_QORBE_A_LOCATION_OK)), 1);
}

TEST_F(AppFrames, UnknownDescriptorsAndEndOfStreamClose) {
  // No slot holds 12345, so the server has no buffer for it and ends it.
  EXPECT_EQ(read_from_client(12345, 1), -1);
  EXPECT_EQ(read_from_client(0, 1), -1);  // 0 is a free slot, never a client
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  qorbe::app::clearSlots();
  // Slot 0 this time; the peer is closed before the read, so the server sees end of stream at once
  // and returns -1.
  socketbuff[0].fd = sv[0];
  close(sv[1]);
  EXPECT_EQ(read_from_client(sv[0], 1), -1);
  close(sv[0]);
  qorbe::app::clearSlots();
}

TEST(AppServerRestart, PausesGrowBetweenFailedSetUpsAndTheServerRecovers) {
  // The pause doubles with each failed attempt from 1 s and stops at 32: attempt 5 waits 2^4 = 16
  // s, attempt 6 would reach 32, and every later one stays at 32.
  EXPECT_EQ(qorbe::app::restartPause(1), 1u);
  EXPECT_EQ(qorbe::app::restartPause(2), 2u);
  EXPECT_EQ(qorbe::app::restartPause(5), 16u);
  EXPECT_EQ(qorbe::app::restartPause(6), 32u);
  EXPECT_EQ(qorbe::app::restartPause(1000), 32u);

  // Someone else holds the port.
  int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(QORBE_APP_PORT);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(taken, 1), 0);

  LogCapture log;
  constexpr int64_t kStart = 1700000000;
  // All sleeps of the server thread pass through the virtual clock, so its hundred seconds of
  // retries run without real waiting, and each pause is recorded.
  VirtualClock &clock = VirtualClock::install(kStart, 100);
  clock.threadBegin();  // on behalf of the server thread: time runs while it waits
  ASSERT_EQ(StartAppThread(), 0);
  ASSERT_TRUE(clock.runUntil(kStart + 100));
  std::vector<int64_t> pauses;
  for (const auto &s : clock.sleeps()) pauses.push_back(s.ms);
  // Attempts at 0, 1, 3, 7, 15, 31, 63 and 95 s; the next is due at 127.
  EXPECT_EQ(pauses, (std::vector<int64_t>{1000, 2000, 4000, 8000, 16000, 32000, 32000, 32000}));
  // Eight failed attempts fit in the first 100 s, each logging one socket error and one bind
  // error.
  EXPECT_EQ(log.count("create socket error!\n"), 8u);
  EXPECT_EQ(log.count("bind: Address already in use\n"), 8u);

  // The port comes free: at the next attempt the server listens and serves.
  close(taken);
  // Raising the limit lets virtual time reach the attempt due at 127 s, which now finds the port
  // free.
  clock.setLimit(kStart + 200);
  (void)log.waitFor("Listening on port 17999!");
  EXPECT_EQ(log.count("  Listening on port 17999!\n"), 1u);

  // A connection's sends give up after 10 s (set on the listener, inherited).
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  // The server's end of the connection, found without looking into the
  // server thread's slot table: the socket whose peer is the client.
  sockaddr_in mine{};
  socklen_t mineSize = sizeof mine;
  ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr *>(&mine), &mineSize), 0);
  // The server thread runs in this process, so its descriptors show under /proc/self/fd; the one
  // whose peer port equals the client's own port is the server's end of this connection.
  int served = -1;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (served < 0 && std::chrono::steady_clock::now() < until) {
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      int fd = std::atoi(entry.path().filename().c_str());
      sockaddr_in peer{};
      socklen_t peerSize = sizeof peer;
      if (fd != client && getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize) == 0 &&
          peer.sin_family == AF_INET && peer.sin_port == mine.sin_port)
        served = fd;
    }
    // The accept may not have happened yet, so the search repeats every 10 ms for up to 20 s.
    if (served < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(served, 0);
  timeval limit{};
  socklen_t size = sizeof limit;
  ASSERT_EQ(getsockopt(served, SOL_SOCKET, SO_SNDTIMEO, &limit, &size), 0);
  EXPECT_EQ(limit.tv_sec, 10);
  EXPECT_EQ(limit.tv_usec, 0);
  close(client);

  // With the flag already set, the app's request is answered -3, which shows the recovered server
  // reads, handles and replies to a whole frame.
  setI32(MIB_QORBE_A_LOCATION_OK, 1);
  gwtest::Ran r =
      gwtest::run({gwtest::built("dev/qorbe_app/qorbe_app"), "--id", "3", "Longitude:=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"Result\":-3,\"ID\":3}\n");
}

// The phone app hands the agent location A; the main loop sees the flag and
// reports the location to the management server, Inform0 of kind A.
TEST(AppServerRoad, ThePhoneAppsLocationIsReported) {
  inUtc();
  prepareGateway();
  setText(MIB_QORBE_SERVER_URL, "http://127.0.0.1:18080/inform");
  setText(MIB_QORBE_SERVER_BACKUP_URL, "http://127.0.0.1:18081/inform");
  // The client timeout is set to 1000000, a value the test chooses, rather than left to whatever
  // the store held before.
  setU32(MIB_QORBE_APP_CLIENT_TIMEOUT, 1000000);
  setI32(MIB_QORBE_A_LOCATION_OK, 0);
  Sim sim({"register:R7"});
  ASSERT_TRUE(sim.ready());
  LogCapture log;
  constexpr int64_t kStart = 1700000000;
  VirtualClock &clock = runAgentLoop(kStart, 100);
  // Thirty seconds of virtual time bring the server thread up to listening before the app
  // connects.
  ASSERT_TRUE(clock.runUntil(kStart + 30));
  (void)log.waitFor("Listening on port 17999!");

  gwtest::Ran r = gwtest::run({gwtest::built("dev/qorbe_app/qorbe_app"), "--id", "77", "--split",
                               "7", "Longitude:=116.397128", "Latitude:=39.916527", "Elevation:=52",
                               "HorizontalError:=5", "AreaCode=010", "TimeStamp:=1700000000"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"Result\":0,\"ID\":77}\n");

  // The main loop then needs virtual time to pass to see the flag and send its inform to the
  // simulated server.
  ASSERT_TRUE(clock.runUntil(kStart + 60));
  ASSERT_TRUE(sim.waitArrivals(1));
  auto got = sim.arrivals();
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0].method, "Inform0");
  // What the app sent, beside what the store held of location A.
  int64_t made = messageId(got[0].body);
  EXPECT_EQ(
      got[0].body,
      inform0(deviceInfo(R"("Long": 116.39713, "Lat": 39.91653, "Altitudes": 52, )"
                         R"("HorizontalError": 5, "VerticalError": 65535, "GISInterface": "A", )"
                         R"("AreaCode": "010", "GISLockTime": "1700000000", "GISDigest": "d1g35t")",
                         made),
              made));
  // The flag is logged once: the location is reported a single time, not on every pass of the
  // loop.
  EXPECT_EQ(log.count("MIB_QORBE_A_LOCATION_OK\n"), 1u);
  EXPECT_EQ(getText(MIB_QORBE_REG_ID), "R7");
}

}  // namespace
