// The diagnostic tasks' readers on fixture files: the speed request's answer,
// the download tool's result file and the traceroute output.
#include "diag_parse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "diag.h"
#include "exchange.h"

namespace {

using namespace qorbe::diag;

std::string fixture(const std::string &name) {
  std::ifstream in(std::string(QORBE_DIAG_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The speed request's answer, as curl's header block has it.
TEST(SpeedHead, StatusAndDownloadAddress) {
  struct Case {
    const char *file;
    int status;
    const char *location;
    bool tooLong;
  } cases[] = {
      {"head_200.txt", 200, "", false},
      // The status line's code counts, not digits elsewhere in it.
      {"head_reason_200.txt", 0, "", false},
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
    qorbe::HttpHead h = qorbe::parseHead(fixture(c.file));
    EXPECT_EQ(speedStatus(h), c.status);
    EXPECT_EQ(h.location, c.location);
    EXPECT_EQ(h.locationTooLong, c.tooLong);
  }
  // An address that runs past the end of a line piece is too long, whatever
  // follows it.
  qorbe::HttpHead h = qorbe::parseHead("HTTP/1.1 302 Found\r\nLocation: http://" +
                                       std::string(1100, 'a') + "Location: http://x/\r\n");
  EXPECT_EQ(h.location, "");
  EXPECT_TRUE(h.locationTooLong);
}

struct Speed {
  QORBESpeedDiagResult d{};
  Speed() { std::snprintf(d.pURL, sizeof d.pURL, "http://request/url"); }
  ~Speed() {
    free(d.samples_first);
    free(d.samples_speed);
  }
};

TEST(AxelResult, SuccessWithSamples) {
  Speed s;
  parseAxelResult(fixture("axel_ok.txt"), s.d);
  EXPECT_EQ(s.d.result, 2);
  EXPECT_EQ(s.d.TaskStatus, 0);
  EXPECT_EQ(s.d.num_of_connections, 4u);
  EXPECT_STREQ(s.d.pURL, "http://127.0.0.2:18092/download/abc");
  EXPECT_STREQ(s.d.host, "127.0.0.2");
  EXPECT_EQ(s.d.port, 18092u);
  ASSERT_EQ(s.d.max_sampled, 3);
  EXPECT_EQ(s.d.samples_first[2], 3000);
  EXPECT_EQ(s.d.samples_speed[0], 94000);
  EXPECT_EQ(s.d.samples_speed[1], 95500);
  EXPECT_EQ(s.d.samples_speed[2], 96250);
  EXPECT_EQ(s.d.ErrorCode, 0);
}

TEST(AxelResult, AtMostThirtySamplesAndNothingAfterThem) {
  Speed s;
  parseAxelResult(fixture("axel_45_samples.txt"), s.d);
  ASSERT_EQ(s.d.max_sampled, 30);
  EXPECT_EQ(s.d.samples_speed[29], 300);
  // The "result=7" after the block is never read.
  EXPECT_EQ(s.d.result, 2);
  std::string many = "result=2\nsampled_cnt=300\n";
  for (int i = 0; i < 600; ++i) many += "7\n";
  Speed big;
  parseAxelResult(many, big.d);
  EXPECT_EQ(big.d.max_sampled, 30);
}

TEST(AxelResult, FailureClasses) {
  struct Case {
    std::string text;
    int32_t result, code, detail;
  } cases[] = {
      {fixture("axel_http_404.txt"), 6, 3, 404},  // no samples: result 6, class kept
      {fixture("axel_dns.txt"), 6, 1, 2},
      {"result=3\nsampled_cnt=1\n1\n2\n", 3, 0, 0},
      {"result=4\nsampled_cnt=1\n1\n2\n", 4, 1, 1},
      {"result=6\nsampled_cnt=1\n1\n2\n", 6, 2, 1},
      {"result=7\nsampled_cnt=1\n1\n2\n", 7, 2, 2},
      {"result=8\nsampled_cnt=1\n1\n2\n", 8, 2, 3},
      {"result=12\nsampled_cnt=1\n1\n2\n", 12, 0, 0},
      // Below 3 but not 2: no class, though the task fails.
      {"result=1\nsampled_cnt=1\n1\n2\n", 1, 0, 0},
      // Success without samples fails as a network failure 2/1.
      {"result=2\nsampled_cnt=0\n", 6, 2, 1},
      {"result=2\n", 6, 2, 1},
      {"", 6, 2, 1},
      // Names are exact: "Result" is another name.
      {"Result=9\nsampled_cnt=1\n5\n6\n", 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Speed s;
    parseAxelResult(c.text, s.d);
    EXPECT_EQ(s.d.result, c.result);
    EXPECT_EQ(s.d.ErrorCode, c.code);
    EXPECT_EQ(s.d.ErrorDetail, c.detail);
    EXPECT_EQ(s.d.TaskStatus, c.result >= 3 ? 2 : 0);
  }
}

TEST(AxelResult, FileEndingInsideItsSamplesKeepsTheCompletePairs) {
  Speed s;
  parseAxelResult(fixture("axel_truncated.txt"), s.d);
  EXPECT_EQ(s.d.result, 2);
  ASSERT_EQ(s.d.max_sampled, 2);  // 4 announced, 2 pairs and a half written
  EXPECT_EQ(s.d.samples_speed[1], 8100);

  Speed none;
  parseAxelResult("result=2\nsampled_cnt=2\n1000\n", none.d);
  EXPECT_EQ(none.d.max_sampled, 0);
  EXPECT_EQ(none.d.result, 6);
}

TEST(AxelResult, LineEndsAndWords) {
  Speed s;
  parseAxelResult(fixture("axel_crlf.txt"), s.d);
  EXPECT_EQ(s.d.result, 2);
  EXPECT_EQ(s.d.num_of_connections, 3u);
  EXPECT_STREQ(s.d.host, "10.1.2.3");
  ASSERT_EQ(s.d.max_sampled, 1);
  EXPECT_EQ(s.d.samples_speed[0], 50000);
  // A host longer than 15 characters is cut; a name longer than 15 is no name.
  Speed cut;
  parseAxelResult("host=1234567890123456789\nnum_of_connections_x=9\nsampled_cnt=1\n1\n1\n", cut.d);
  EXPECT_STREQ(cut.d.host, "123456789012345");
  EXPECT_EQ(cut.d.num_of_connections, 0u);
}

struct Trace {
  QORBETraceDiagResult t{};
};

TEST(TracerouteOutput, SevenHops) {
  Trace r;
  parseTracerouteOutput(fixture("traceroute_7_hops.txt"), r.t);
  EXPECT_EQ(r.t.result, 2);
  EXPECT_STREQ(r.t.DestIP, "203.0.113.9");
  EXPECT_EQ(r.t.max_TLL, 7);
  EXPECT_STREQ(r.t.hops[0].address, "192.168.1.1");
  EXPECT_STREQ(r.t.hops[0].times[0], "0.447");
  EXPECT_STREQ(r.t.hops[6].times[2], "10.377");
}

TEST(TracerouteOutput, StarsLostProbesAndAnnotations) {
  Trace r;
  parseTracerouteOutput(fixture("traceroute_stars.txt"), r.t);
  EXPECT_EQ(r.t.max_TLL, 4);
  EXPECT_STREQ(r.t.hops[1].address, "*");
  EXPECT_STREQ(r.t.hops[1].times[0], "");
  EXPECT_STREQ(r.t.hops[2].times[0], "3.999");
  EXPECT_STREQ(r.t.hops[2].times[1], "*");
  EXPECT_STREQ(r.t.hops[2].times[2], "4.010");
  // "!X" is the tool's note on a probe, not a probe.
  EXPECT_STREQ(r.t.hops[3].times[1], "5.200");
  EXPECT_STREQ(r.t.hops[3].times[2], "5.300");
}

TEST(TracerouteOutput, ShortLinesMissingHopsAndStrayLines) {
  Trace r;
  parseTracerouteOutput(fixture("traceroute_short.txt"), r.t);
  EXPECT_EQ(r.t.result, 2);
  EXPECT_EQ(r.t.max_TLL, 4);  // "x ...", "31 ..." and a lone "5" are skipped
  EXPECT_STREQ(r.t.hops[0].times[0], "0.300");
  EXPECT_STREQ(r.t.hops[0].times[1], "");
  EXPECT_STREQ(r.t.hops[1].address, "");  // hop 2 never printed
  EXPECT_STREQ(r.t.hops[2].times[2], "");
  // A second address answering the same hop is not a probe time.
  EXPECT_STREQ(r.t.hops[3].address, "10.9.9.10");
  EXPECT_STREQ(r.t.hops[3].times[1], "2.100");
  EXPECT_STREQ(r.t.hops[3].times[2], "2.200");
}

TEST(TracerouteOutput, NoUsableOutput) {
  for (std::string text : {fixture("traceroute_no_heading.txt"), std::string()}) {
    Trace r;
    parseTracerouteOutput(text, r.t);
    EXPECT_EQ(r.t.result, 3);
    EXPECT_EQ(r.t.max_TLL, 0);
  }
  Trace open;
  parseTracerouteOutput("traceroute to x (1234567890123456789012\n", open.t);
  EXPECT_EQ(open.t.result, 2);
  EXPECT_STREQ(open.t.DestIP, "123456789012345");
}

}  // namespace
