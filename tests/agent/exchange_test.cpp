// What the agent reads of other programs' text, line by line, and of the
// header blocks curl writes for every exchange.
#include "exchange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lines.h"

namespace {

using qorbe::HttpHead;
using qorbe::parseHead;
namespace lines = qorbe::lines;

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

}  // namespace
