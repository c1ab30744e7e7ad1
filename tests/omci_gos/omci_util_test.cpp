// Utilities: buffer and string tests, the series logarithm (compared bit for
// bit), trimming and the quote-aware tokenizer.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "omci_gos.h"

namespace {

// Read before any test in this file changes the level.
TEST(Util, LogLevelIsZeroAtLoad) { EXPECT_EQ(gLogLevel, 0); }

// The answers are inverted: 0 means every byte matches, 1 means at least one does not.
TEST(Util, ByteTestsAnswerZeroForYes) {
  const uint8_t zeros[] = {0, 0, 0, 0};
  const uint8_t notZero[] = {0, 0, 1, 0};
  const uint8_t ff[] = {0xFF, 0xFF};
  const uint8_t notFF[] = {0xFF, 0xFE};
  EXPECT_EQ(omci_util_is_allZero(zeros, 4), 0);
  EXPECT_EQ(omci_util_is_allZero(notZero, 4), 1);
  // With length 2 only the two leading zero bytes of notZero are read, so the answer is yes.
  // Length 0 is also yes for a real buffer, but a null buffer is no even with length 0.
  EXPECT_EQ(omci_util_is_allZero(notZero, 2), 0);
  EXPECT_EQ(omci_util_is_allZero(notZero, 0), 0);
  EXPECT_EQ(omci_util_is_allZero(nullptr, 0), 1);
  EXPECT_EQ(omci_util_is_all0xFF(ff, 2), 0);
  EXPECT_EQ(omci_util_is_all0xFF(notFF, 2), 1);
  EXPECT_EQ(omci_util_is_all0xFF(zeros, 0), 0);
  EXPECT_EQ(omci_util_is_all0xFF(nullptr, 2), 1);
}

TEST(Util, IsDigit) {
  // The empty string counts as all digits. Signs, spaces, points and any byte outside 0 to 9 do
  // not, and neither does null.
  for (const char *yes : {"1234567890", "", "0"}) EXPECT_EQ(omci_util_is_digit(yes), 0) << yes;
  for (const char *no : {"12a", "-1", " 1", "1.5", "+1", "1 ", "\xB2"})
    EXPECT_EQ(omci_util_is_digit(no), 1) << no;
  EXPECT_EQ(omci_util_is_digit(nullptr), 1);
}

TEST(Util, Log10FollowsTheSeriesBitForBit) {
  struct Case {
    double x;
    double want;
  };
  const Case cases[] = {
      {1000, 3},
      {0.001, -3},
      {1, 0},
      {10, 1},
      {2, 0.30103016319879516},  // the exact logarithm is 0.3010299956639812
      {5, 0.698970004336019},
      {11, 1.0414683763678672},
      {0.5, -0.30102999566398103},
  };
  // The bit patterns are compared, so a result off by one unit in the last place fails, and so
  // would -0.0 against 0.
  for (const auto &c : cases) {
    const double got = omci_util_log10(c.x);
    uint64_t gotBits, wantBits;
    memcpy(&gotBits, &got, sizeof got);
    memcpy(&wantBits, &c.want, sizeof got);
    EXPECT_EQ(gotBits, wantBits) << c.x << ": " << got;
  }
  // Zero of either sign gives negative infinity.
  EXPECT_EQ(omci_util_log10(0), -INFINITY);
  EXPECT_EQ(omci_util_log10(-0.0), -INFINITY);
  // Inputs the scaling loops could never finish.
  EXPECT_TRUE(isnan(omci_util_log10(-5)));
  EXPECT_TRUE(isnan(omci_util_log10(NAN)));
  EXPECT_EQ(omci_util_log10(INFINITY), INFINITY);
  EXPECT_NEAR(omci_util_log10(1e-300), -300, 1e-3);
  EXPECT_NEAR(omci_util_log10(1e300), 300, 1e-3);
}

// Each result has to point at or after the start of the buffer, never before it.
TEST(Util, TrimSpace) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"  abc \t\n", "abc"}, {"   ", ""}, {"abc", "abc"}, {"", ""},
      {"\v\fa b\r", "a b"},  {"x", "x"},
  };
  for (const auto &c : cases) {
    std::string buf = c.in;
    const char *got = omci_util_trim_space(buf.data());
    EXPECT_STREQ(got, c.want.c_str()) << '[' << c.in << ']';
    EXPECT_GE(got, buf.data());
  }
  // The trailing white space is overwritten in place.
  char buf[] = "  abc \t\n";
  // "  abc \t\n" is 9 bytes. The result starts two bytes in, and the space, tab and newline at
  // offsets 5 to 7 become NULs beside the terminator at 8.
  EXPECT_EQ(omci_util_trim_space(buf), buf + 2);
  EXPECT_EQ(std::string(buf, sizeof buf), std::string("  abc\0\0\0\0", 9));
  EXPECT_EQ(omci_util_trim_space(nullptr), nullptr);
}

// The same buffer goes to every call, and progress is kept in save, which starts null. Twenty
// calls is more than any case needs, so running out means the tokenizer never returned null.
std::vector<std::string> tokens(std::string &line) {
  std::vector<std::string> out;
  char *save = nullptr;
  for (int i = 0; i < 20; ++i) {
    const char *t = omci_util_space_tokenize(line.data(), &save);
    if (t == nullptr) return out;
    out.emplace_back(t);
  }
  ADD_FAILURE() << "no end";
  return out;
}

TEST(Util, SpaceTokenizeKeepsQuotedTokensWhole) {
  struct Case {
    const char *line;
    std::vector<std::string> want;
  };
  // A tab does not separate tokens. Quotes of either kind keep a token whole, quotes included. An
  // unclosed quote still yields the rest of the line, and a lone quote yields nothing.
  const Case cases[] = {
      {"set name 'my box' now", {"set", "name", "'my box'", "now"}},
      {"set name \"my box\" now", {"set", "name", "\"my box\"", "now"}},
      {"a\tb c", {"a\tb", "c"}},
      {"x 'abc", {"x", "'abc"}},
      {"set 'abc'", {"set", "'abc'"}},
      {"say 'ab'cd", {"say", "'ab'", "d"}},
      {"", {}},
      {"   ", {}},
      {"  lead  and   trail  ", {"lead", "and", "trail"}},
      {"'only quoted'", {"'only quoted'"}},
      {"'a' 'b'", {"'a'", "'b'"}},
      {"x '", {"x"}},
      {"\"it's\" ok", {"\"it's\"", "ok"}},
  };
  for (const auto &c : cases) {
    std::string line = c.line;
    // The explicit NUL ends the line, and the '#' after it must still be there afterwards.
    line.push_back('\0');
    line.push_back('#');  // a guard byte past the line's end
    EXPECT_EQ(tokens(line), c.want) << '[' << c.line << ']';
    EXPECT_EQ(line.back(), '#') << "wrote past the end of [" << c.line << ']';
  }
  char *save = nullptr;
  char line[] = "a";
  // A null line or a null save pointer gives null at once.
  EXPECT_EQ(omci_util_space_tokenize(nullptr, &save), nullptr);
  EXPECT_EQ(omci_util_space_tokenize(line, nullptr), nullptr);
}

}  // namespace
