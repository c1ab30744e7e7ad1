// End-to-end OLT sessions: omci_host loads the real plug-ins and runs a
// script per plug-in; what it prints must match the session's .out file.
// Runs in the isolation runner with vqnt_sh as /bin/sh, so the loop-detection
// switch shows up as "vqnt_enable <- N" lines instead of touching /proc.
//
// The radio driver's tools come first in PATH as radio_cmd, which prints
// each command ("radio <- iwpriv ...") instead of touching a radio.
//
// Script header lines: "# plugins: FILE..." (from build/omci_me),
// "# loglevel: N", and "# pwrtool: WORDS" run before the host starts.  A
// "# wait: ITEM VALUE" line anywhere holds the rest of the script back until
// the store's ITEM reads VALUE (a plug-in's worker has done its part); such a
// script is fed to the host line by line.  No value given to an attribute
// with "key" in its name may appear in the transcript.
// OMCI_SESSIONS_UPDATE=1 rewrites the .out files from what ran.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "run.h"

namespace {

const char *const kSessions[] = {"pse",
                                 "pseport",
                                 "catvconfig",
                                 "catvalarmthreshold1",
                                 "loopbackdetection",
                                 "wanconfigdata2",
                                 "wifissidconfdata"};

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

std::string radioPath() {
  const char *path = std::getenv("PATH");
  return "PATH=" + gwtest::built("platform/host/store/radio_bin") + ":" +
         (path ? path : "/usr/bin:/bin");
}

// Waits, within a bound, until the store's item reads `value`.
bool storeReads(const std::string &item, const std::string &value, std::string &last) {
  return gwtest::eventually([&] {
    last = gwtest::run({gwtest::built("platform/host/store/mibctl"), "get", item}).out;
    return last == value + "\n";
  });
}

// Runs the host with the script on standard input, holding lines back at
// each "# wait:" until the store has caught up.
gwtest::Ran feed(const std::vector<std::string> &argv, const std::string &script) {
  gwtest::Ran ran;
  gwtest::Child host(argv, {.env = {radioPath()}});
  if (!host.started()) {
    ran.err = host.error();
    return ran;
  }
  for (const std::string &line : gwtest::lines(script)) {
    if (line.rfind("# wait:", 0) == 0) {
      std::istringstream words(line.substr(7));
      std::string item, value, last;
      words >> item >> value;
      EXPECT_TRUE(storeReads(item, value, last)) << line << ": the store reads " << last;
      continue;
    }
    host.send(line);
  }
  host.closeInput();
  ran.status = host.wait(std::chrono::minutes(5));
  ran.out = host.out();
  ran.err = host.err();
  return ran;
}

// Values the script gives to key attributes ("Encryptkey1=...").
std::vector<std::string> secretsOf(const std::string &script) {
  std::vector<std::string> secrets;
  for (const std::string &word : words(script)) {
    const size_t eq = word.find('=');
    if (eq == std::string::npos || eq + 1 >= word.size()) continue;
    std::string name = word.substr(0, eq);
    for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.find("key") != std::string::npos) secrets.push_back(word.substr(eq + 1));
  }
  return secrets;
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
      for (const std::string &p : words(line.substr(10)))
        plugins.push_back(gwtest::built("omci_me/" + p));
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
  const bool waits = script.find("\n# wait:") != std::string::npos;
  if (!waits) argv.insert(argv.end(), {"-f", base + ".omci"});
  argv.insert(argv.end(), plugins.begin(), plugins.end());
  const gwtest::Ran ran = waits ? feed(argv, script) : gwtest::run(argv, "", {radioPath()});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err, "");
  transcript += ran.out;
  for (const std::string &secret : secretsOf(script))
    EXPECT_EQ(transcript.find(secret), std::string::npos) << "a key shows: " << secret;
  if (std::getenv("OMCI_SESSIONS_UPDATE") != nullptr) {
    std::ofstream(base + ".out") << transcript;
    return;
  }
  EXPECT_EQ(transcript, slurp(base + ".out"));
}

INSTANTIATE_TEST_SUITE_P(Olt, Session, ::testing::ValuesIn(kSessions),
                         [](const auto &param) { return std::string(param.param); });

}  // namespace
