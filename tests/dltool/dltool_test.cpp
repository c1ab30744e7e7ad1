// dltool, the download speed-test tool, as the agent runs it: against the
// simulator's paced content and against servers that answer badly, checking
// the result file it leaves and its outcome codes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "run.h"

namespace {

const std::string kTool = gwtest::built("dltool/dltool");

// The result file as name -> value, and the sample lines in order.
struct ResultFile {
  // Every key=value line up to and including sampled_cnt; a later key overwrites an earlier one.
  std::map<std::string, std::string> values;
  // Each line after sampled_cnt as a number, two per sample: milliseconds, then kbit/s.
  std::vector<long long> samples;
  // Lets a test tell a missing file from an empty one.
  bool present = false;
};

// Reads the tool's result file in dir: lines without '=' are skipped until sampled_cnt has been
// read, after which every line is parsed with stoll, which throws on a line that is not a number;
// with no file, present is false and both containers stay empty.
ResultFile readResult(const std::string &dir) {
  ResultFile r;
  std::ifstream in(dir + "/QORBE_axel_result");
  r.present = in.good();
  std::string line;
  bool inSamples = false;
  while (std::getline(in, line)) {
    if (inSamples) {
      r.samples.push_back(std::stoll(line));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    r.values[line.substr(0, eq)] = line.substr(eq + 1);
    if (line.substr(0, eq) == "sampled_cnt") inSamples = true;
  }
  return r;
}

gwtest::Ran tool(const std::string &url, const std::string &dir = "/tmp",
                 const std::string &n = "4") {
  // Four connections unless n says otherwise; -q is why the tests expect nothing on standard
  // output, and the result file goes to dir.
  return gwtest::run({kTool, "-n", n, "-z", "-q", "-o", dir, "-t", "0", url});
}

// qorbe_sim serving download content (speed-test ports 18090/18091 and the
// second address 127.0.0.2:18092).
class Sim {
 public:
  explicit Sim(std::vector<std::string> args) {
    // Removing the ready file first keeps one left by an earlier simulator from passing as this
    // one's signal.
    unlink(kReady);
    args.insert(args.begin(), {gwtest::built("dev/qorbe_sim/qorbe_sim"), "--ready", kReady});
    child_ = std::make_unique<gwtest::Child>(args, gwtest::Options{.input = false,
                                                                   .out = gwtest::Sink::null(),
                                                                   .err = gwtest::Sink::inherit(),
                                                                   .stopSignal = SIGTERM});
    ready_ = child_->started() && gwtest::fileAppears(kReady, std::chrono::seconds(4));
  }
  bool ready() const { return ready_; }

 private:
  // One fixed path for every Sim, so two must not run at once; the HTTPS test builds each inside
  // its own loop pass.
  static constexpr char kReady[] = "/tmp/dltool_sim_ready";
  std::unique_ptr<gwtest::Child> child_;
  bool ready_ = false;
};

// A server on 127.0.0.1:port that answers each connection with a canned
// text (after reading the request) and closes, or never answers at all.
class Canned {
 public:
  Canned(int port, std::string answer) : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // SO_REUSEADDR lets the same port be bound again soon after a previous test closed it.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(fd_, 16);
    // Serves one connection at a time: a single recv of up to 4096 bytes stands for the request,
    // then the answer is sent and the connection closed, whatever was asked.
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        // accept fails once the destructor shuts the socket down, which ends the thread.
        if (c < 0) return;
        char buf[4096];
        (void)recv(c, buf, sizeof buf, 0);
        (void)send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        close(c);
      }
    });
  }
  ~Canned() {
    // Shutting down first wakes the thread blocked in accept; joining without it would wait
    // forever.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }

 private:
  int fd_;
  std::string answer_;
  std::thread thread_;
};

TEST(Dltool, MeasuresOverSeveralConnections) {
  Sim sim({"--rate", "40M", "--size", "8M"});
  ASSERT_TRUE(sim.ready());
  struct Case {
    std::string n, url;
    const char *connections;
  } cases[] = {
      {"4", "http://127.0.0.2:18092/download/abc", "4"},
      {"1", "http://127.0.0.1:18090/speedtest/abc", "1"},
  };
  // Four connections on the second address, then one on a speed-test port; both must succeed with
  // result 2 and echo the URL and its host.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    gwtest::Ran ran = tool(c.url, "/tmp", c.n);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "");  // -q
    ResultFile r = readResult("/tmp");
    EXPECT_EQ(r.values["result"], "2");
    EXPECT_EQ(r.values["num_of_connections"], c.connections);
    EXPECT_EQ(r.values["url"], c.url);
    EXPECT_EQ(r.values["host"],
              c.url.find("127.0.0.2") != std::string::npos ? "127.0.0.2" : "127.0.0.1");
    // 8 MB at 40 Mbit/s: about 1.6 s, so one or two samples of (ms, kbit/s).
    size_t count = std::stoul(r.values["sampled_cnt"]);
    ASSERT_GE(count, 1u);
    // Two sample lines per sample, so twice sampled_cnt; each value must be positive and the
    // milliseconds must rise from one sample to the next.
    ASSERT_EQ(r.samples.size(), 2 * count);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_GT(r.samples[2 * i], 0);
      EXPECT_GT(r.samples[2 * i + 1], 0);
      if (i > 0) {
        EXPECT_GT(r.samples[2 * i], r.samples[2 * i - 2]);
      }
    }
  }
}

TEST(Dltool, OutcomeCodes) {
  // 18101 redirects to 18102, 18104 announces a million bytes and sends nine, 18105 is not HTTP,
  // 18106 redirects to itself, and nothing listens on 18107.
  Canned redirect(
      18101,
      "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:18102/x\r\nContent-Length: 0\r\n\r\n");
  Canned ok(18102, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  Canned notFound(18103, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  Canned cut(18104, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nonly this");
  Canned garbage(18105, "SSH-2.0-nothing to see\r\n\r\n");
  Canned loop(18106, "HTTP/1.1 301 Moved\r\nLocation: /again\r\n\r\n");
  struct Case {
    std::string url, result, http, finalUrl;
  } cases[] = {
      {"http://127.0.0.1:18101/start", "2", "", "http://127.0.0.1:18102/x"},  // redirect followed
      {"http://127.0.0.1:18103/x", "9", "404", ""},
      {"http://127.0.0.1:18104/x", "7", "", ""},  // closed before the content was complete
      {"http://127.0.0.1:18105/x", "3", "", ""},  // not HTTP
      {"http://127.0.0.1:18106/x", "3", "", ""},  // redirects without end
      {"http://127.0.0.1:18107/x", "6", "", ""},  // refused
      {"ftp://127.0.0.1/x", "3", "", ""},         // neither http:// nor https://
      {"http://-n/x", "", "", ""},                // 4 or 5: no such name
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    // Removing the old file first means present proves this run wrote one.
    unlink("/tmp/QORBE_axel_result");
    gwtest::Ran ran = tool(c.url);
    ResultFile r = readResult("/tmp");
    ASSERT_TRUE(r.present);
    // An empty expected result accepts either 4 or 5, for a host name that cannot be found.
    if (c.result.empty())
      EXPECT_TRUE(r.values["result"] == "4" || r.values["result"] == "5") << r.values["result"];
    else
      EXPECT_EQ(r.values["result"], c.result);
    // The exit status is 0 only for result 2 and 1 for every other outcome here.
    EXPECT_EQ(ran.status, r.values["result"] == "2" ? 0 : 1);
    if (!c.http.empty()) {
      EXPECT_EQ(r.values["HTTP"], c.http);
    }
    if (!c.finalUrl.empty()) {
      EXPECT_EQ(r.values["url"], c.finalUrl);
    }
    // A failure carries no samples (the agent then reports its class).
    if (r.values["result"] != "2") {
      EXPECT_EQ(r.values["sampled_cnt"], "0");
    }
  }
}

// A symlink planted at the result path must be replaced by a regular file with its target left
// untouched; the run itself fails on the refused port 18107.
TEST(Dltool, PlantedLinkAtTheResultNameIsReplacedNotFollowed) {
  { std::ofstream("/tmp/victim") << "keep"; }
  unlink("/tmp/QORBE_axel_result");
  ASSERT_EQ(symlink("/tmp/victim", "/tmp/QORBE_axel_result"), 0);
  tool("http://127.0.0.1:18107/x");
  std::ifstream in("/tmp/victim");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "keep");
  struct stat st;
  ASSERT_EQ(lstat("/tmp/QORBE_axel_result", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(Dltool, UsageAndHelp) {
  gwtest::Ran help = gwtest::run({kTool, "--help"});
  EXPECT_EQ(help.status, 0);
  for (const char *text : {"kbit/s", "milliseconds", "  2  success", "  9  HTTP", "-t SECONDS"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  struct Case {
    std::vector<std::string> args;
  } bad[] = {{{"http://x/"}},
             {{"-z"}},
             {{"-n", "0", "-z", "http://x/"}},
             {{"-n", "17", "-z", "http://x/"}},
             {{"-t", "-1", "-z", "http://x/"}},
             {{"-z", "-y", "http://x/"}},
             {{"-z", "http://x/", "http://y/"}}};
  // Each bad list must exit with 2: a URL without -z, -z without a URL, 0 or 17 connections, a
  // negative -t, an unknown -y, or two URLs.
  for (Case &c : bad) {
    c.args.insert(c.args.begin(), kTool);
    gwtest::Ran ran = gwtest::run(c.args);
    EXPECT_EQ(ran.status, 2) << c.args.size();
  }
}

#ifdef DLTOOL_TEST_CERTS
// Over https the server's certificate is checked as curl checks it: against
// the system's trust store (the runner trusts the test authority inside)
// and the host the URL names, by name or by address.
TEST(Dltool, HttpsDownloadsOnlyWhereTheCertificateIsTrusted) {
  // Each case starts a simulator with its own certificate; success needs result 2, four
  // connections and samples, and a refusal needs result 3, the trust message on standard error and
  // no samples.
  struct Case {
    const char *cert;
    std::string url;
    const char *result;
  } cases[] = {
      {"server", "https://127.0.0.1:18090/download/abc", "2"},
      {"server", "https://localhost:18091/download/abc", "2"},
      {"expired", "https://127.0.0.1:18090/download/abc", "3"},
      {"selfsigned", "https://localhost:18090/download/abc", "3"},
      {"wronghost", "https://127.0.0.1:18090/download/abc", "3"},
      {"wronghost", "https://localhost:18091/download/abc", "3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.cert) + " " + c.url);
    // Directory holding NAME.pem and NAME.key for each certificate the cases name.
    std::string certs = DLTOOL_TEST_CERTS;
    Sim sim({"--tls-cert", certs + "/" + c.cert + ".pem", "--tls-key",
             certs + "/" + c.cert + ".key", "--speed-tls", "--rate", "40M", "--size", "2M"});
    ASSERT_TRUE(sim.ready());
    unlink("/tmp/QORBE_axel_result");
    gwtest::Ran ran = tool(c.url);
    ResultFile r = readResult("/tmp");
    ASSERT_TRUE(r.present);
    EXPECT_EQ(r.values["result"], c.result) << ran.err;
    if (std::string(c.result) == "2") {
      EXPECT_EQ(r.values["url"], c.url);
      EXPECT_EQ(r.values["num_of_connections"], "4");
      EXPECT_GT(std::stoul(r.values["sampled_cnt"]), 0u);
    } else {
      EXPECT_NE(ran.err.find(": certificate cannot be trusted: "), std::string::npos) << ran.err;
      EXPECT_EQ(r.values["sampled_cnt"], "0");
    }
  }
}
#endif

}  // namespace
