// End-to-end OLT sessions: omci_host loads the real plug-ins and runs a
// script per plug-in; what it prints must match the session's .out file.
// Runs in the isolation runner with vqnt_sh as /bin/sh, so the loop-detection
// switch shows up as "vqnt_enable <- N" lines instead of touching /proc.
//
// Script header lines: "# plugins: FILE..." (from build/omci_me),
// "# loglevel: N", and "# pwrtool: WORDS" run before the host starts.
// OMCI_SESSIONS_UPDATE=1 rewrites the .out files from what ran.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"

namespace {

const char *const kSessions[] = {"pse", "pseport", "catvconfig", "catvalarmthreshold1",
                                 "loopbackdetection"};

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> words(const std::string &text) {
  std::vector<std::string> w;
  std::istringstream in(text);
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

class Session : public ::testing::TestWithParam<const char *> {};

TEST_P(Session, MatchesItsTranscript) {
  const std::string base = std::string(GW_SOURCE_DIR) + "/tests/omci_me/sessions/" + GetParam();
  const std::string script = slurp(base + ".omci");
  ASSERT_FALSE(script.empty()) << base;
  std::vector<std::string> argv = {gwtest::built("platform/host/omci/omci_host"), "-e"};
  std::vector<std::string> plugins;
  std::string transcript;
  for (const std::string &line : gwtest::lines(script)) {
    if (line.rfind("# plugins:", 0) == 0) {
      for (const std::string &p : words(line.substr(10))) plugins.push_back(gwtest::built("omci_me/" + p));
    } else if (line.rfind("# loglevel:", 0) == 0) {
      argv.insert(argv.end(), {"-l", words(line.substr(11)).at(0)});
    } else if (line.rfind("# pwrtool:", 0) == 0) {
      std::vector<std::string> tool = {gwtest::built("tools/pwrtool")};
      for (const std::string &w : words(line.substr(10))) tool.push_back(w);
      const gwtest::Ran ran = gwtest::run(tool);
      ASSERT_EQ(ran.status, 0) << line << ran.err;
      transcript += "$ pwrtool" + line.substr(10) + "\n" + ran.out;
    }
  }
  argv.insert(argv.end(), {"-f", base + ".omci"});
  argv.insert(argv.end(), plugins.begin(), plugins.end());
  const gwtest::Ran ran = gwtest::run(argv);
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err, "");
  transcript += ran.out;
  if (std::getenv("OMCI_SESSIONS_UPDATE") != nullptr) {
    std::ofstream(base + ".out") << transcript;
    return;
  }
  EXPECT_EQ(transcript, slurp(base + ".out"));
}

INSTANTIATE_TEST_SUITE_P(Olt, Session, ::testing::ValuesIn(kSessions),
                         [](const auto &param) { return std::string(param.param); });

}  // namespace
