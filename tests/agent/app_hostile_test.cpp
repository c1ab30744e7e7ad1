// Hostile phone-app clients against the real qorbe_agent program, in the
// isolation runner.  The agent's uptime comes from a file this test writes
// (uptime_shim.c, preloaded): the idle sweep's 31 seconds pass at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "harness.h"
#include "mib.h"
#include "run.h"

namespace {

using namespace qtest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kUptimeFile[] = "/tmp/agent.uptime";
constexpr char kLogFile[] = "/tmp/agent.err";

std::string request(int id) {
  return "{\"RPCMethod\":\"SetLocationInfo\",\"ID\":" + std::to_string(id) +
         ",\"Longitude\":116.397128,\"Latitude\":39.916527,\"Elevation\":52,\"HorizontalError\":5}";
}

bool sendAll(int fd, const std::string &bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// What the server did with a connection, seen from the client.
enum class Seen { Reply, Closed, Open };

struct Answer {
  Seen seen = Seen::Open;
  std::string reply;
};

// Waits up to `bound` for the server to answer or close.
Answer await(int fd, std::chrono::milliseconds bound = 10s) {
  Answer a;
  std::string got;
  auto until = Clock::now() + bound;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      a.seen = got.empty() ? Seen::Closed : Seen::Reply;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  if (!got.empty()) {
    a.seen = Seen::Reply;
    a.reply = got.size() >= 4 ? got.substr(4) : got;
    uint32_t len = got.size() >= 4 ? (uint32_t{static_cast<unsigned char>(got[0])} << 24 |
                                      uint32_t{static_cast<unsigned char>(got[1])} << 16 |
                                      uint32_t{static_cast<unsigned char>(got[2])} << 8 |
                                      uint32_t{static_cast<unsigned char>(got[3])})
                                   : 0;
    EXPECT_EQ(len, a.reply.size()) << "reply frame's length word";
  }
  return a;
}

// Still open and silent right now.
bool stillOpen(int fd) {
  char c;
  ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

class RealAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    // No app-timeout inform, no location yet.
    setU32(MIB_QORBE_APP_CLIENT_TIMEOUT, 0xFFFFFFFFu);
    setI32(MIB_QORBE_A_LOCATION_OK, 0);
    setUptime(1000);

    const char *asan = std::getenv("ASAN_OPTIONS");
    agent_ = std::make_unique<gwtest::Child>(
        std::vector<std::string>{gwtest::built("agent/qorbe_agent")},
        gwtest::Options{
            .env = {"LD_PRELOAD=" + gwtest::built("tests/agent/libqorbe_uptime_shim.so"),
                    std::string("QORBE_UPTIME_FILE=") + kUptimeFile,
                    // The shim comes before the sanitizer runtime in the load order.
                    std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                        ":verify_asan_link_order=0"},
            .input = false,
            .err = gwtest::Sink::file(kLogFile)});
    ASSERT_TRUE(agent_->started()) << agent_->error();
    ASSERT_TRUE(waitLog("  Listening on port 17999!\n")) << log();
    // The fewest sockets seen over a moment: the store's interface queries
    // open one briefly now and then.
    baselineFds_ = fdCount();
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(10ms);
      baselineFds_ = std::min(baselineFds_, fdCount());
    }
  }

  void TearDown() override {
    for (int fd : open_) close(fd);
    if (agent_ && agent_->started()) {
      EXPECT_TRUE(alive()) << log();
      EXPECT_EQ(agent_->stop(SIGINT), 0);
    }
  }

  static void setUptime(uint32_t seconds) {
    std::string tmp = std::string(kUptimeFile) + ".new";
    std::ofstream(tmp) << seconds << "\n";
    std::filesystem::rename(tmp, kUptimeFile);
  }

  static std::string log() {
    std::ifstream in(kLogFile);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static size_t count(const std::string &needle) {
    std::string text = log();
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
      ++n;
    return n;
  }
  static bool waitLog(const std::string &needle, size_t times = 1,
                      std::chrono::milliseconds bound = 20s) {
    auto until = Clock::now() + bound;
    while (count(needle) < times) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  bool alive() const { return agent_->running(); }
  // The agent's sockets: the listening one and the connections it holds.  Pipes
  // and files come and go with the informs it retries meanwhile (curl runs), so
  // they are not counted; a socket of the store's interface queries may be
  // (briefly), hence the checks below allow fewer than the baseline.
  int fdCount() const {
    int n = 0;
    std::error_code ec;
    for (auto &e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(agent_->pid()) + "/fd")) {
      n += std::filesystem::read_symlink(e.path(), ec).string().starts_with("socket:");
    }
    return n;
  }

  // A connection the server has accepted (the log says so).
  int dial(bool waitAccept = true) {
    size_t before = waitAccept ? count("Server: connect from host") : 0;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(17999);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0)
        << std::strerror(errno);
    open_.push_back(fd);
    if (waitAccept) {
      EXPECT_TRUE(waitLog("Server: connect from host", before + 1));
    }
    return fd;
  }
  void hangUp(int fd, bool reset = false) {
    if (reset) {
      linger l{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close(fd);
    open_.erase(std::find(open_.begin(), open_.end(), fd));
  }
  Answer exchange(const std::string &bytes) {
    int fd = dial(false);
    EXPECT_TRUE(sendAll(fd, bytes));
    Answer a = await(fd);
    hangUp(fd, true);
    return a;
  }

  std::unique_ptr<gwtest::Child> agent_;
  int baselineFds_ = 0;
  std::vector<int> open_;
};

TEST_F(RealAgent, AFourthClientIsClosedAtOnceWhileTheThreeAreServed) {
  int c[3];
  for (int i = 0; i < 3; ++i) {
    c[i] = dial();
    ASSERT_TRUE(sendAll(c[i], frame(request(i + 1)).substr(0, 10)));
  }
  ASSERT_TRUE(waitLog("nbytes=10!", 3));
  int fourth = dial(false);
  EXPECT_EQ(await(fourth, 10s).seen, Seen::Closed);
  EXPECT_EQ(count("No enough socket buffer\n"), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(stillOpen(c[i]));

  // Each of the three finishes its frame and gets its own answer.
  const char *want[] = {R"({"Result":0,"ID":1})", R"({"Result":-3,"ID":2})",
                        R"({"Result":-3,"ID":3})"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sendAll(c[i], frame(request(i + 1)).substr(10)));
    Answer a = await(c[i]);
    EXPECT_EQ(a.seen, Seen::Reply);
    EXPECT_EQ(a.reply, want[i]);
  }
  // The slots are free again: a new client is served.
  EXPECT_EQ(exchange(frame(request(4))).reply, R"({"Result":-3,"ID":4})");
}

TEST_F(RealAgent, SilentAndStalledClientsAreClosedAfter31SecondsOfUptime) {
  int silent = dial();
  int stalled = dial();
  ASSERT_TRUE(sendAll(stalled, frame(request(1)).substr(0, 7)));
  ASSERT_TRUE(waitLog("nbytes=7!"));

  // More data at 1020: the stalled client's clock starts over.
  setUptime(1020);
  ASSERT_TRUE(sendAll(stalled, frame(request(1)).substr(7, 5)));
  ASSERT_TRUE(waitLog("nbytes=5!"));

  setUptime(1030);  // 30 s of silence is not yet too long
  ASSERT_TRUE(waitLog("timeout 30.\n"));
  ASSERT_TRUE(waitLog("timeout 10.\n"));
  EXPECT_TRUE(stillOpen(silent));
  EXPECT_TRUE(stillOpen(stalled));

  setUptime(1031);
  EXPECT_EQ(await(silent).seen, Seen::Closed);
  EXPECT_EQ(count("timeout,close!\n"), 1u);
  EXPECT_TRUE(stillOpen(stalled));

  setUptime(1050);
  ASSERT_TRUE(waitLog("timeout 30.\n", 2));
  EXPECT_TRUE(stillOpen(stalled));
  setUptime(1051);
  EXPECT_EQ(await(stalled).seen, Seen::Closed);
  EXPECT_EQ(count("timeout,close!\n"), 2u);
  // Nothing was written.
  EXPECT_EQ(getI32(MIB_QORBE_A_LOCATION_OK), 0);
}

TEST_F(RealAgent, LengthWordsAtTheLimit) {
  const std::string req = request(5);
  EXPECT_EQ(exchange(frame(req + std::string(2044 - req.size(), ' '))).reply,
            R"({"Result":0,"ID":5})");
  for (uint32_t length : {2045u, 4096u, 0x80000000u, 0xffffffffu}) {
    Answer a = exchange(frame(req, length));
    EXPECT_EQ(a.seen, Seen::Closed) << length << " " << a.reply;
  }
  EXPECT_EQ(count("exceed 2048 bytes total length,close socket\n"), 4u);
}

TEST_F(RealAgent, JunkAndNonObjectsAreClosedWithoutAReply) {
  std::string binary;
  for (int i = 0; i < 300; ++i) binary.push_back(static_cast<char>((i * 37 + 11) & 0xff));
  const std::string framed[] = {"",
                                "junk",
                                "[1,2,3]",
                                "\"SetLocationInfo\"",
                                "null",
                                "{}",
                                "{\"RPCMethod\":\"Reboot\",\"ID\":1}",
                                "{\"RPCMethod\":\"SetLocationInfo\"",
                                binary.substr(0, 200),
                                "{\"a\":" + std::string(500, '[')};
  for (const std::string &payload : framed) {
    Answer a = exchange(frame(payload));
    EXPECT_EQ(a.seen, Seen::Closed) << payload << " -> " << a.reply;
  }
  // Unframed bytes: an HTTP request's first word is a huge length.
  EXPECT_EQ(exchange("GET / HTTP/1.0\r\n\r\n").seen, Seen::Closed);
  EXPECT_EQ(exchange(binary).seen, Seen::Closed);
  // Half a length word, then the end of stream.
  int fd = dial();
  ASSERT_TRUE(sendAll(fd, std::string("\0\0", 2)));
  shutdown(fd, SHUT_WR);
  EXPECT_EQ(await(fd).seen, Seen::Closed);
  EXPECT_EQ(getI32(MIB_QORBE_A_LOCATION_OK), 0);
  // And a sound request still works.
  EXPECT_EQ(exchange(frame(request(6))).reply, R"({"Result":0,"ID":6})");
}

TEST_F(RealAgent, PeersThatGoBeforeTheReplyLeaveTheAgentRunning) {
  // A whole request, then a reset at once: by the time the server writes its
  // reply the peer has gone, and the write fails (connection reset).
  // Every frame is still read and handled, one after the other.
  size_t handled = count("processAPPClientData");
  for (int i = 0; i < 20; ++i) {
    int fd = dial(false);
    ASSERT_TRUE(sendAll(fd, frame(request(100 + i))));
    hangUp(fd, true);
    ASSERT_TRUE(waitLog("processAPPClientData", handled + i + 1)) << i;
  }
  EXPECT_TRUE(alive());
  EXPECT_EQ(getI32(MIB_QORBE_A_LOCATION_OK), 1);
  EXPECT_EQ(exchange(frame(request(7))).reply, R"({"Result":-3,"ID":7})");
}

TEST_F(RealAgent, TenThousandHostileConnectionsLeaveNothingBehind) {
  const std::string req = request(8);
  const std::string full = frame(req);
  // The first four the client ends with a reset (it never sends a FIN: a
  // client that closes first keeps TIME_WAIT entries whose ports a later
  // connection may stall on); the server ends the others itself.
  const std::string hostile[] = {
      "",                               // nothing at all
      full.substr(0, 2),                // half a length word
      full.substr(0, full.size() / 2),  // half a frame
      full,                             // well-formed, but the peer is gone before the reply
      frame(req, 4000),                 // over-long
      frame("[\"SetLocationInfo\"]"),   // not an object
      frame("{\"RPCMethod\":\"SetLocationInfo\",\"ID\":1,\"Longitude\":1.5}"),  // keys missing
      "\xff\xfe\xfd\xfc\xfb",                                                   // junk
  };
  // The log read as it grows: how many connections the server has taken.
  const size_t before = count("Server: connect from host");
  std::ifstream tail(kLogFile, std::ios::binary);
  std::string pending;
  size_t accepted = 0;
  auto readTail = [&] {
    char buf[65536];
    for (;;) {
      tail.read(buf, sizeof buf);
      std::streamsize n = tail.gcount();
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
    }
    tail.clear();
    size_t end = pending.rfind('\n');
    if (end == std::string::npos) return;
    const std::string needle = "Server: connect from host";
    for (size_t at = pending.find(needle); at != std::string::npos && at < end;
         at = pending.find(needle, at + 1))
      ++accepted;
    pending.erase(0, end + 1);
  };
  int answered = 0;
  for (int i = 0; i < 10000; ++i) {
    const int kind = i % 8;
    int fd = dial(false);
    ASSERT_TRUE(sendAll(fd, hostile[kind]));
    if (kind < 4) {
      hangUp(fd, true);
      // One at a time: wait until the server has taken the connection and
      // let go of it (the backlog is 1).
      auto until = Clock::now() + 10s;
      for (;;) {
        readTail();
        if (accepted >= before + static_cast<size_t>(i) + 1 && fdCount() <= baselineFds_) break;
        ASSERT_LT(Clock::now(), until) << "connection " << i;
        std::this_thread::yield();
      }
    } else {
      Answer a = await(fd);
      ASSERT_NE(a.seen, Seen::Open) << "connection " << i;
      answered += a.seen == Seen::Reply;
      hangUp(fd, true);
    }
  }
  // Only the request without its required keys was answered.
  EXPECT_EQ(answered, 10000 / 8);
  // The server lets go of every connection ...
  auto until = Clock::now() + 60s;
  while (fdCount() > baselineFds_ && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_LE(fdCount(), baselineFds_);
  EXPECT_TRUE(alive());
  // ... and still answers a well-formed request (the reset ones set the flag).
  EXPECT_EQ(getI32(MIB_QORBE_A_LOCATION_OK), 1);
  EXPECT_EQ(exchange(frame(request(9))).reply, R"({"Result":-3,"ID":9})");
  EXPECT_LE(fdCount(), baselineFds_);
}

TEST_F(RealAgent, ThePhoneAppClientSpeaksTheProtocol) {
  const std::string app = gwtest::built("dev/qorbe_app/qorbe_app");
  gwtest::Ran r = gwtest::run({app, "--id", "none", "Longitude:=1.5"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"Result\":-1,\"ID\":0}\n");
  r = gwtest::run({app, "--json", "[1]"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no reply"), std::string::npos);
  r = gwtest::run({app, "--frame"}, frame("{}", 2045));
  EXPECT_EQ(r.status, 1);
  r = gwtest::run({app, "--split", "40", "--id", "12", "Longitude:=116.397128",
                   "Latitude:=39.916527", "Elevation:=52", "HorizontalError:=5", "AreaCode=010",
                   "GISDigest=x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"Result\":0,\"ID\":12}\n");
  EXPECT_EQ(getText(MIB_QORBE_A_AREA_CODE), "010");
  r = gwtest::run({app, "Longitude"});
  EXPECT_EQ(r.status, 2);
  r = gwtest::run({app, "--port", "1", "Longitude:=1"});
  EXPECT_EQ(r.status, 1);
}

// Every other write of the agent too: with its log on a pipe whose reader
// has gone, each log line fails to be written, and the agent carries on.
TEST(AgentWrites, ALogPipeWithoutReaderDoesNotEndTheAgent) {
  setI32(MIB_QORBE_A_LOCATION_OK, 0);
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  gwtest::Child agent({gwtest::built("agent/qorbe_agent")},
                      {.input = false, .err = gwtest::Sink::descriptor(pipeFds[1])});
  ASSERT_TRUE(agent.started()) << agent.error();
  close(pipeFds[1]);
  close(pipeFds[0]);

  // It answers the phone app (logging all the while) ...
  const std::string app = gwtest::built("dev/qorbe_app/qorbe_app");
  gwtest::Ran r;
  auto until = Clock::now() + 20s;
  do {
    r = gwtest::run({app, "--id", "5", "Longitude:=1.5"});
  } while (r.status != 0 && Clock::now() < until);
  EXPECT_EQ(r.out, "{\"Result\":-1,\"ID\":5}\n") << r.err;
  // ... and is still there to end cleanly on SIGINT.
  EXPECT_TRUE(agent.running());
  EXPECT_EQ(agent.stop(SIGINT), 0);
}

}  // namespace
