// The simulator's fault steps as a client meets them through the real curl:
// a reply cut short, an error page, an answer that never comes, each on the
// port it was set for while the other follows the scenario.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "run.h"

namespace {

struct Answer {
  int exit = -1;
  std::string status;  // curl's %{http_code}
  std::string body;
};

Answer post(int port, const char *maxTime = "5") {
  gwtest::Ran r =
      gwtest::run({"/usr/bin/curl", "-s", "-m", maxTime, "-d", "[ \"u\" ]", "-o", "/dev/stderr",
                   "-w", "%{http_code}", "http://127.0.0.1:" + std::to_string(port) + "/inform"});
  return {r.status, r.out, r.err};
}

TEST(SimFaults, EachPortAnswersWithItsFault) {
  {
    qtest::Sim sim({"--fault", "primary=cut", "--fault", "backup=html:503", "register:R1"});
    ASSERT_TRUE(sim.ready());
    Answer cut = post(18080);
    EXPECT_EQ(cut.exit, 18) << "a reply announced whole, then cut short";
    EXPECT_EQ(cut.status, "200");
    Answer page = post(18081);
    EXPECT_EQ(page.exit, 0);
    EXPECT_EQ(page.status, "503");
    EXPECT_NE(page.body.find("<html>"), std::string::npos) << page.body;
  }
  // The scenario's steps stay for a port without a fault.
  qtest::Sim half({"--fault", "primary=status:500", "register:R1"});
  ASSERT_TRUE(half.ready());
  EXPECT_EQ(post(18080).status, "500");
  Answer reg = post(18081);
  EXPECT_EQ(reg.status, "200");
  EXPECT_NE(reg.body.find("\"RegID\": \"R1\""), std::string::npos) << reg.body;
}

TEST(SimFaults, HungAnswerOutlastsTheClient) {
  qtest::Sim sim({"--fault", "both=hang", "--hang-ms", "3000"});
  ASSERT_TRUE(sim.ready());
  for (int port : {18080, 18081}) EXPECT_EQ(post(port, "0.3").exit, 28) << port;
}

TEST(SimFaults, OptionsItCannotTake) {
  for (std::vector<std::string> bad :
       std::vector<std::vector<std::string>>{{"--fault", "nowhere=cut"},
                                             {"--fault", "primary="},
                                             {"--fault", "cut"},
                                             {"--hang-ms", "-1"},
                                             {"--hang-ms", "soon"},
                                             {"--fault"}}) {
    bad.insert(bad.begin(), gwtest::built("dev/qorbe_sim/qorbe_sim"));
    EXPECT_EQ(gwtest::run(bad).status, 2) << bad[1] << " " << (bad.size() > 2 ? bad[2] : "");
  }
}

}  // namespace
