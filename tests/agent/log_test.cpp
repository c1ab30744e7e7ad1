// The agent's log batches: a batch holds its thread's lines and writes them
// whole and in order, never cutting a line, however much is logged.
#include "log.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <string>

#include "harness.h"

namespace {

using qtest::LogCapture;

bool wholeLines(const std::string &text) { return text.empty() || text.back() == '\n'; }

TEST(LogBatch, HoldsItsLinesUntilTheOutermostBatchEnds) {
  LogCapture capture;
  qorbe::log("before %d\n", 1);
  {
    qorbe::LogBatch outer;
    qorbe::log("a %s\n", "x");
    {
      qorbe::LogBatch inner;
      qorbe::log("b %d\n", 2);
    }
    qorbe::log("c\n");
    EXPECT_EQ(capture.text(), "before 1\n");
  }
  EXPECT_EQ(capture.text(), "before 1\na x\nb 2\nc\n");
  qorbe::log("after\n");
  EXPECT_EQ(capture.text(), "before 1\na x\nb 2\nc\nafter\n");
}

TEST(LogBatch, ABatchBeyondOnePipeWriteGoesOutInWholeLines) {
  LogCapture capture;
  const std::string line(99, 'x');
  const std::string longLine(PIPE_BUF + 500, 'y');
  std::string expected;
  {
    qorbe::LogBatch batch;
    for (int i = 0; i < 100; ++i) {
      qorbe::log("%s\n", line.c_str());
      expected += line + "\n";
      ASSERT_TRUE(wholeLines(capture.text())) << "after line " << i;
    }
    // Lines have gone out on the way, and only whole ones.
    EXPECT_GT(capture.text().size(), 0u);
    EXPECT_LT(capture.text().size(), expected.size());
    qorbe::log("%s\n", longLine.c_str());
    expected += longLine + "\n";
    EXPECT_TRUE(wholeLines(capture.text()));
    qorbe::log("tail\n");
    expected += "tail\n";
  }
  EXPECT_EQ(capture.text(), expected);
}

}  // namespace
