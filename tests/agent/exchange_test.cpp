// What the agent reads of other programs' text, line by line, and of the
// header blocks curl writes for every exchange.
#include "exchange.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag.h"
#include "lines.h"

namespace {

using qorbe::HttpHead;
using qorbe::parseHead;
namespace lines = qorbe::lines;

std::string fixture(const std::string &name) {
  std::ifstream in(std::string(QORBE_DIAG_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Lines, PiecesOfAtMost1023Characters) {
  const std::string longLine(1500, 'x');
  struct Case {
    const char *name;
    std::string text;
    lines::Long rest;
    std::vector<std::string> pieces;
  } cases[] = {
      {"empty", "", lines::Long::Continue, {}},
      {"no line end", "HTTP/1.1 200 OK", lines::Long::Drop, {"HTTP/1.1 200 OK"}},
      {"line ends stay", "a\r\n\nb", lines::Long::Drop, {"a\r\n", "\n", "b"}},
      {"1023 characters and the line end are one piece",
       std::string(1022, 'y') + "\nb",
       lines::Long::Continue,
       {std::string(1022, 'y') + "\n", "b"}},
      {"a longer line goes on as the next piece",
       longLine + "\nb",
       lines::Long::Continue,
       {std::string(1023, 'x'), std::string(477, 'x') + "\n", "b"}},
      {"or its rest is dropped",
       longLine + "\nContent-Length: 5\n",
       lines::Long::Drop,
       {std::string(1023, 'x'), "Content-Length: 5\n"}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> got;
    for (std::string_view piece : lines::split(c.text, c.rest)) got.emplace_back(piece);
    EXPECT_EQ(got, c.pieces) << c.name;
  }
  EXPECT_EQ(lines::trimEnd("abc\r\n"), "abc");
  EXPECT_EQ(lines::trimEnd("\n"), "");
}

TEST(HttpHead, StatusAndLength) {
  struct Case {
    const char *name;
    std::string text;
    int status;
    int64_t length;
  } cases[] = {
      {"empty", "", 0, -1},
      {"200 without a length", "HTTP/1.1 200 OK\r\n\r\n", 200, -1},
      {"empty 200", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200, 0},
      {"names in any case, as HTTP/2 writes them", "HTTP/2 200\r\ncontent-length: 17\r\n\r\n", 200,
       17},
      {"the last answer after an interim one",
       "HTTP/1.1 100 Continue\r\nContent-Length: 9\r\n\r\nHTTP/1.1 503 Service Unavailable\r\n\r\n",
       503, -1},
      {"a server error", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 21\r\n\r\n", 500,
       21},
      {"no status line", "Content-Length: 4\r\n", 0, 4},
      {"a status without digits", "HTTP/1.1 OK\r\n", 0, -1},
      {"a length without digits", "HTTP/1.1 200 OK\r\nContent-Length: x\r\n", 200, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HttpHead h = parseHead(c.text);
    EXPECT_EQ(h.status, c.status);
    EXPECT_EQ(h.length, c.length);
  }
}

TEST(HttpHead, SpeedRequestAnswers) {
  struct Case {
    const char *file;
    int status;
    const char *location;
    bool tooLong;
  } cases[] = {
      {"head_200.txt", 200, "", false},
      // The digits anywhere in the status line count (a reason phrase too).
      {"head_reason_200.txt", 200, "", false},
      {"head_404.txt", 0, "", false},
      // The CR LF line end is not part of the address.
      {"head_302_crlf.txt", 302, "http://127.0.0.2:18092/download/abc", false},
      // Content-Location is not the Location header; an https address (no
      // http://) is passed over for the next Location line; the name's case
      // does not matter.
      {"head_301_skips.txt", 301, "http://10.0.0.5:8080/dl/abc", false},
      {"head_302_relative.txt", 302, "", false},
      {"head_302_too_long.txt", 302, "", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    HttpHead h = parseHead(fixture(c.file));
    EXPECT_EQ(qorbe::diag::speedStatus(h), c.status);
    EXPECT_EQ(h.location, c.location);
    EXPECT_EQ(h.locationTooLong, c.tooLong);
  }
  // An address that runs past the end of a line piece is too long, whatever
  // follows it.
  HttpHead h = parseHead("HTTP/1.1 302 Found\r\nLocation: http://" + std::string(1100, 'a') +
                         "Location: http://x/\r\n");
  EXPECT_EQ(h.location, "");
  EXPECT_TRUE(h.locationTooLong);
}

}  // namespace
