// omci_host as a user meets it: loading the support library and the
// plug-ins, reading commands, and going on after every kind of error.
#include <gtest/gtest.h>

#include <string>

#include "run.h"

namespace {

// Both paths come from gwtest::built, so each test runs the host binary and the PSE plug-in from
// the build tree.
std::string host() { return gwtest::built("platform/host/omci/omci_host"); }
std::string pse() { return gwtest::built("omci_me/me_pse.so"); }

// The arguments mix a missing file, a library without mibTable_init and the same plug-in twice.
// Each failure gives one error line, in argument order, and the host still runs the tables command
// and exits 0. Only one PSE table is listed because the second load is refused.
TEST(OmciHost, PluginsThatCannotServeAreReportedAndTheRestRuns) {
  const auto ran =
      gwtest::run({host(), "/nonexistent/me_x.so",
                   gwtest::built("platform/host/journal/libhost_journal.so"), pse(), pse()},
                  "tables\n");
  EXPECT_EQ(ran.status, 0);
  const auto out = gwtest::lines(ran.out);
  ASSERT_EQ(out.size(), 5u) << ran.out;
  // rfind(prefix, 0) == 0 only checks that the line starts with the prefix, so the loader's own
  // message after it is not pinned.
  EXPECT_EQ(out[0].rfind("error: cannot load plug-in me_x.so: ", 0), 0u) << out[0];
  EXPECT_EQ(out[1], "error: plug-in libhost_journal.so has no mibTable_init");
  EXPECT_EQ(out[2], "plugin me_pse.so: table 1 PSE");
  EXPECT_EQ(out[3], "error: plug-in me_pse.so is loaded already");
  EXPECT_EQ(out[4], "table 1 PSE class 0xfff1 attrs 4 row 8 instances 0");
}

TEST(OmciHost, SetsTheLogLevelOfTheSupportLibrary) {
  // -l 4 takes effect before any command runs, so the first loglevel prints 4 and the ADD trace
  // appears. After loglevel 0 the delete prints no trace, and a non-numeric level is reported
  // without ending the session.
  const auto ran = gwtest::run({host(), "-l", "4", pse()},
                               "loglevel\ncreate PSE 1\nloglevel 0\ndelete PSE 1\nloglevel x\n");
  EXPECT_EQ(ran.out,
            "plugin me_pse.so: table 1 PSE\nloglevel 4\nStart PSEDrvCfg...\nPSE --> ADD\n"
            "created PSE 0x0001\nloglevel 0\ndeleted PSE 0x0001\nerror: bad log level 'x'\n");
}

TEST(OmciHost, WithoutTheSupportLibraryItSaysSoAndGoesOn) {
  // The support library is missing, so the host prints one load error and the loglevel command
  // reports the missing gLogLevel. No plug-in is given, so tables adds no line.
  const auto ran =
      gwtest::run({host(), "-g", "/nonexistent/libomci_gos.so"}, "loglevel 3\ntables\n");
  EXPECT_EQ(ran.status, 0);
  const auto out = gwtest::lines(ran.out);
  ASSERT_EQ(out.size(), 2u) << ran.out;
  EXPECT_EQ(out[0].rfind("error: cannot load /nonexistent/libomci_gos.so: ", 0), 0u) << out[0];
  EXPECT_EQ(out[1], "error: gLogLevel not found: libomci_gos is not loaded");
}

TEST(OmciHost, ReadsBoundedLinesUntilQuit) {
  // The 5000-byte line is longer than the 4096-byte limit: it is echoed cut to 4096 bytes plus
  // "..." and then rejected. The CRLF line still gives PowerLimit=120, so the trailing \r does not
  // spoil it, and the get after quit is never run.
  std::string input = "create PSE 1\n" + std::string(5000, 'x') + "\nget PSE 1 Power";
  // The length argument keeps the embedded zero byte; a plain literal would end at it.
  input += std::string("\0Limit\n", 7);
  input += "get PSE 1 PowerLimit\r\nquit\nget PSE 1\n";
  const auto ran = gwtest::run({host(), "-e", pse()}, input);
  EXPECT_EQ(ran.status, 0);
  const auto out = gwtest::lines(ran.out);
  ASSERT_EQ(out.size(), 10u) << ran.out;
  EXPECT_EQ(out[3], "> " + std::string(4096, 'x') + "...");
  EXPECT_EQ(out[4], "error: line longer than 4096 bytes");
  EXPECT_EQ(out[6], "error: table PSE has no attribute 'Power'") << "a zero byte splits words";
  EXPECT_EQ(out[8], "PSE 0x0001 PowerLimit=120");
  EXPECT_EQ(out[9], "> quit");
}

TEST(OmciHost, CommandLineMistakesEndItAtOnce) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } const cases[] = {
      {{"-f", "/nonexistent/script"}, "/nonexistent/script: No such file or directory\n"},
      {{"-l", "four"}, "usage: omci_host"},
      {{"-z"}, "usage: omci_host"},
  };
  // Every case must exit with status 2, print nothing on stdout and put its message on stderr.
  // find is used instead of equality so the usage text may go on past the matched prefix.
  for (const Case &c : cases) {
    std::vector<std::string> argv = {host()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto ran = gwtest::run(argv);
    EXPECT_EQ(ran.status, 2) << c.args[0];
    EXPECT_EQ(ran.out, "") << c.args[0];
    EXPECT_NE(ran.err.find(c.err), std::string::npos) << ran.err;
  }
}

}  // namespace
