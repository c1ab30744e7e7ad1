// The simulator over HTTPS, checked by Debian's curl inside the isolation
// runner, which trusts the test authority only inside (--ca): the good
// certificate passes; expired, self-signed and wrong-host ones are refused,
// and so is the good one when the authority is not trusted.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "run.h"

namespace {

// In the runner: the simulator with CERT on every port, then curl against a
// management port, the speed request port (answering 302) and the backup speed port.  Prints
// "mgmt=RC speed=RC location=URL download=RC" with curl's exit codes.
const char *kScript = R"(
build=$1 certs=$2 cert=$3
"$build/dev/qorbe_sim/qorbe_sim" --tls-cert "$certs/$cert.pem" --tls-key "$certs/$cert.key" \
  --speed-tls --speed 302 --size 1k --ready /tmp/ready >/tmp/sim.log 2>&1 &
for _ in $(seq 200); do [[ -e /tmp/ready ]] && break; sleep 0.05; done
curl -s -o /dev/null -d '["u"]' https://127.0.0.1:18080/; m=$?
location=$(curl -s -o /dev/null -w '%{redirect_url}' -d '["d"]' https://localhost:18090/x/d); s=$?
curl -s -o /dev/null -r 0-99 https://127.0.0.1:18091/download/d; d=$?
echo "mgmt=$m speed=$s location=$location download=$d"
kill %1
wait
)";

class SimTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir[] = "/tmp/gw_tls.XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
    gwtest::Ran made = gwtest::run({std::string(GW_SOURCE_DIR) + "/dev/tls/make-certs.sh", dir_});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  // What curl saw of the simulator serving CERT, trusting the test
  // authority when `trusted`.
  static std::string seen(const std::string &cert, bool trusted) {
    std::vector<std::string> argv = {std::string(GW_SOURCE_DIR) + "/dev/isolate", "--keep", dir_};
    if (trusted) argv.insert(argv.end(), {"--ca", dir_ + "/ca.pem"});
    argv.insert(argv.end(), {"--", "bash", "-c", kScript, "tls", GW_BUILD_DIR, dir_, cert});
    gwtest::Ran ran = gwtest::run(argv);
    EXPECT_EQ(ran.status, 0) << ran.err;
    std::string line = gwtest::lines(ran.out).empty() ? "" : gwtest::lines(ran.out).back();
    return line;
  }

  static std::string dir_;
};
std::string SimTls::dir_;

TEST_F(SimTls, CurlVerifiesEachCertificate) {
  // 60: curl's "peer certificate cannot be authenticated".
  const std::string refused = "mgmt=60 speed=60 location= download=60";
  struct Case {
    const char *cert;
    bool trusted;
    std::string expect;
  } const kCases[] = {
      {"server", true, "mgmt=0 speed=0 location=https://127.0.0.1:18090/download/d download=0"},
      {"expired", true, refused},
      {"selfsigned", true, refused},
      {"wronghost", true, refused},
      {"server", false, refused},
  };
  for (const Case &c : kCases)
    EXPECT_EQ(seen(c.cert, c.trusted), c.expect) << c.cert << (c.trusted ? "" : ", untrusted");
}

TEST_F(SimTls, HostTrustStoreNeverChanges) {
  std::ifstream ca(dir_ + "/ca.pem");
  std::stringstream pem;
  pem << ca.rdbuf();
  std::string marker = pem.str().substr(pem.str().find('\n') + 1, 64);
  (void)seen("server", true);
  std::ifstream bundle("/etc/ssl/certs/ca-certificates.crt");
  std::stringstream all;
  all << bundle.rdbuf();
  EXPECT_EQ(all.str().find(marker), std::string::npos);
  for (const auto &entry : std::filesystem::directory_iterator("/etc/ssl/certs"))
    EXPECT_EQ(entry.path().filename().string().find("isolate"), std::string::npos);
}

TEST(SimTlsOptions, CertificateGoesWithKeyAndSpeedTlsWithBoth) {
  std::string sim = gwtest::built("dev/qorbe_sim/qorbe_sim");
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"--tls-cert", "c.pem"}, {"--tls-key", "k.pem"}, {"--speed-tls"}}) {
    std::vector<std::string> argv = {sim};
    argv.insert(argv.end(), args.begin(), args.end());
    gwtest::Ran ran = gwtest::run(argv);
    EXPECT_EQ(ran.status, 2) << args[0];
    EXPECT_NE(ran.err.find("usage: qorbe_sim"), std::string::npos);
  }
  gwtest::Ran bad =
      gwtest::run({sim, "--tls-cert", "/nonexistent.pem", "--tls-key", "/nonexistent.key"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("cannot use certificate /nonexistent.pem"), std::string::npos) << bad.err;
}

}  // namespace
