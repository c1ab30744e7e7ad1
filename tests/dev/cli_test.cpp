// The command-line habit of every program of ours that takes options:
// --help prints the usage on standard output and exits 0, a usage error
// prints it on standard error and exits 2, and neither does anything else.
// (Programs whose output is fixed by what they stand for keep their own.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"

namespace {

struct Case {
  const char *name;
  std::string program;
  std::vector<std::string> wrong;  // arguments that are a usage error
};

std::string source(const std::string &relative) {
  return std::string(GW_SOURCE_DIR) + "/" + relative;
}

TEST(CommandLine, HelpOnStandardOutputUsageErrorsOnStandardError) {
  const Case cases[] = {
      {"mibctl", gwtest::built("platform/host/store/mibctl"), {"bogus"}},
      {"qorbe_app", gwtest::built("dev/qorbe_app/qorbe_app"), {"--bogus"}},
      {"qorbe_sim", gwtest::built("dev/qorbe_sim/qorbe_sim"), {"--bogus"}},
      {"dltool", gwtest::built("dltool/dltool"), {"-n"}},
      {"mw_admin_peer", gwtest::built("dev/mw_peers/mw_admin_peer"), {"--socket"}},
      {"mw_cwmp_peer", gwtest::built("dev/mw_peers/mw_cwmp_peer"), {"extra"}},
      {"isolate", source("dev/isolate"), {"--bogus"}},
      {"gateway", source("gateway"), {"bogus"}},
  };
  for (const Case &c : cases) {
    for (const char *help : {"--help", "-h"}) {
      const gwtest::Ran asked = gwtest::run({c.program, help});
      EXPECT_EQ(asked.status, 0) << c.name << " " << help << ": " << asked.err;
      EXPECT_NE(asked.out, "") << c.name;
      EXPECT_EQ(asked.err, "") << c.name;
    }
    const std::string usage = gwtest::run({c.program, "--help"}).out;
    std::vector<std::string> argv = {c.program};
    argv.insert(argv.end(), c.wrong.begin(), c.wrong.end());
    const gwtest::Ran wrong = gwtest::run(argv);
    EXPECT_EQ(wrong.status, 2) << c.name << ": " << wrong.err;
    EXPECT_EQ(wrong.out, "") << c.name;
    // The usage itself, after at most a line that says what was wrong.
    const std::string firstLine = usage.substr(0, usage.find('\n') + 1);
    EXPECT_NE(wrong.err.find(firstLine), std::string::npos) << c.name << ": " << wrong.err;
  }
}

}  // namespace
