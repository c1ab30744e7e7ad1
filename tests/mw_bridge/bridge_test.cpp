// The real mw_bridge between the real peers (admin process, TR-069 client),
// each test in its own isolated /var/run, /var/qv, IPC and store.  Time is
// the test's: sleep() runs a hundred times faster and alarm() arms nothing,
// the test sends SIGALRM itself (timeshim.c); one test waits for the real
// first notice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "cwmp_link.h"
#include "mib.h"
#include "packet.h"
#include "packet_bytes.h"
#include "run.h"

namespace {

using namespace std::chrono_literals;
using gwtest::count;
using gwtest::eventually;
using Proc = gwtest::Child;

constexpr char kShimLog[] = "/tmp/timeshim.log";
constexpr char kNotice[] = "received 2 bytes: 66 00\n";

using mwtest::Bytes;
using mwtest::field;
using mwtest::packet;

// The peers' notation for raw bytes, and how they print a packet they got.
std::string hexLine(const Bytes &b) {
  std::string s = "hex";
  char x[4];
  for (uint8_t c : b) {
    std::snprintf(x, sizeof x, " %02x", c);
    s += x;
  }
  return s;
}
std::string receivedLine(const Bytes &b) {
  return "received " + std::to_string(b.size()) + " bytes:" + hexLine(b).substr(3) + "\n";
}

bool exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

int pidIn(const char *path) {
  int pid = 0;
  return mw::readPidFile(path, &pid) == 1 ? pid : 0;
}

// Ended: gone, or a zombie nobody has reaped yet.
bool ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t paren = text.rfind(')');
  return paren != std::string::npos && text.size() > paren + 2 && text[paren + 2] == 'Z';
}

// The time calls one process made, "sleep 10" / "alarm 20", in order.
std::vector<std::string> timeCalls(int pid) {
  std::ifstream log(kShimLog);
  std::vector<std::string> calls;
  const std::string prefix = std::to_string(pid) + " ";
  for (std::string line; std::getline(log, line);)
    if (line.rfind(prefix, 0) == 0) calls.push_back(line.substr(prefix.size()));
  return calls;
}

int countOf(const std::vector<std::string> &v, const std::string &x) {
  return static_cast<int>(std::count(v.begin(), v.end(), x));
}

class Bridge : public testing::Test {
 protected:
  std::unique_ptr<Proc> cwmp, admin, bridge;

  void startCwmp() {
    cwmp = std::make_unique<Proc>(
        std::vector<std::string>{gwtest::built("dev/mw_peers/mw_cwmp_peer")});
    ASSERT_TRUE(cwmp->waitFor("queue 1357 ready")) << cwmp->err();
  }
  void startAdmin() {
    admin = std::make_unique<Proc>(
        std::vector<std::string>{gwtest::built("dev/mw_peers/mw_admin_peer")});
    ASSERT_TRUE(admin->waitFor("listening on /var/qv/tmp/interface2sock")) << admin->err();
  }
  void startBridge(bool controlledTime = true) {
    std::vector<std::string> env;
    if (controlledTime) {
      const char *asan = std::getenv("ASAN_OPTIONS");
      env = {"LD_PRELOAD=" + gwtest::built("tests/mw_bridge/libmw_timeshim.so"),
             std::string("MW_TIMESHIM_LOG=") + kShimLog,
             // The shim comes before the sanitizer runtime in the load order.
             std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
    }
    bridge = std::make_unique<Proc>(std::vector<std::string>{gwtest::built("mw_bridge/mw_bridge")},
                                    gwtest::Options{.env = env});
    ASSERT_TRUE(bridge->started());
  }
  // All three, up to the point where the parent relays and takes alarms.
  void startAll() {
    startCwmp();
    startAdmin();
    startBridge();
    ASSERT_TRUE(admin->waitFor("bridge connected"));
    ASSERT_TRUE(bridge->waitFor("socket connect qvadmin successfully\n"));
    ASSERT_TRUE(eventually([&] { return countOf(timeCalls(bridge->pid()), "sleep 10") == 1; }));
    ASSERT_TRUE(eventually([&] { return pidIn(mw::kChildPidFile) > 0; }));
  }
  // A packet from the admin process that the bridge forwards; true once the
  // client has it.  Everything the admin sent before it has been handled.
  bool roundTrip(const std::string &value) {
    const Bytes sentinel = packet(mw::OP_ParameterGet, {field(mw::TYPE_ParameterNames, value)});
    admin->send(hexLine(sentinel));
    return cwmp->waitFor(receivedLine(sentinel));
  }
  void alarmParent() { ASSERT_EQ(kill(bridge->pid(), SIGALRM), 0); }
};

TEST_F(Bridge, AdminPacketsReachTheClientByteForByte) {
  startAll();
  const Bytes cases[] = {
      packet(mw::OP_ParameterSet, {field(mw::TYPE_ParaValues, "InternetGatewayDevice.X=1")}),
      packet(mw::OP_ParaInformMWRet, {field(mw::TYPE_Retcode, "200")}),
      packet(mw::OP_ParameterGet, {field(mw::TYPE_ParameterNames, std::string("a\0b", 3))}),
      packet(mw::OP_ParaAttributeSet, {field(mw::TYPE_ParaAttributes, "")}),
      packet(mw::OP_ParaAttributeGet, {field(6, "unnamed"), field(200, "also")}),
      packet(mw::OP_ParaInformQROVRet, {}),
      packet(mw::OP_Download, {field(mw::TYPE_ModName, std::string(300, 'd'))}),
      packet(mw::OP_Reboot, {}),
      packet(mw::OP_Upload, {field(mw::TYPE_Operation, "up")}),
      packet(mw::OP_AddObject, {field(mw::TYPE_Object, "Obj."), field(mw::TYPE_Instance, "3")}),
      packet(mw::OP_DeleteObject, {field(mw::TYPE_Object, "Obj.3.")}),
      packet(mw::OP_GetParanames, {field(mw::TYPE_ParaList, "x")}),
      packet(mw::OP_SetDefault, {field(mw::TYPE_TWM, "1")}),
      packet(mw::OP_RegisterOK, {field(mw::TYPE_Retcode, "404")}),
      packet(mw::OP_ParameterSet, {field(mw::TYPE_ParaValues, std::string(2048 - 5, 'z'))}),
  };
  for (const Bytes &c : cases) admin->send(hexLine(c));
  for (const Bytes &c : cases) EXPECT_TRUE(cwmp->waitFor(receivedLine(c))) << hexLine(c);
  const std::string header =
      "message mtype=" + std::to_string(cwmp->pid()) + " code=30 text=2056\n";
  EXPECT_EQ(count(cwmp->out(), header), static_cast<int>(std::size(cases)));
  EXPECT_EQ(bridge->out(), "socket connect qvadmin successfully\n") << "debug off: no dumps";
  EXPECT_EQ(bridge->err(), "");
}

TEST_F(Bridge, ClientPacketsReachTheAdminByteForByte) {
  startAll();
  const Bytes cases[] = {
      packet(mw::OP_ParameterGetRet, {field(mw::TYPE_ParaValues, std::string("v\0w", 3))}),
      packet(mw::OP_Register, {}),
      packet(0xFF, {field(99, "anything goes this way")}),
      packet(mw::OP_ParameterSetRet, {field(mw::TYPE_ParaValues, std::string(2048 - 5, 'q'))}),
  };
  for (const Bytes &c : cases) cwmp->send(hexLine(c));
  for (const Bytes &c : cases) EXPECT_TRUE(admin->waitFor(receivedLine(c))) << hexLine(c);
  EXPECT_EQ(count(admin->out(), "received "), static_cast<int>(std::size(cases)));
}

// The test is the client here, to see the whole message: the packet, then
// zeros, never what an earlier, longer packet left behind.
TEST_F(Bridge, ForwardedMessageIsThePacketThenZeros) {
  const int queue = msgget(mw::kCwmpQueueKey, IPC_CREAT | 0666);
  ASSERT_GE(queue, 0);
  ASSERT_EQ(mw::writePidFile(mw::kCwmpPidFile, getpid()), 0);
  startAdmin();
  startBridge();
  ASSERT_TRUE(admin->waitFor("bridge connected"));
  const Bytes longer = packet(mw::OP_ParameterSet, {field(5, std::string(1000, 'L'))});
  const Bytes shorter = packet(mw::OP_ParameterGet, {field(4, "s")});
  admin->send(hexLine(longer));
  admin->send(hexLine(shorter));
  for (const Bytes *expected : {&longer, &shorter}) {
    mw::MIDWARE_MSG msg{};
    ASSERT_EQ(msgrcv(queue, &msg, mw::kMsgText, getpid(), 0), static_cast<ssize_t>(mw::kMsgText));
    EXPECT_EQ(msg.code, 30);
    Bytes whole(msg.data, msg.data + mw::kMsgData);
    Bytes want = *expected;
    want.resize(mw::kMsgData, 0);
    EXPECT_EQ(whole, want);
  }
}

TEST_F(Bridge, UnhandledOpcodesAreDroppedWithAMessage) {
  startAll();
  const uint8_t dropped[] = {61, 64, 65, 68, 70, 72, 73, 76, 78,  80,
                             82, 84, 86, 88, 89, 0,  60, 91, 102, 255};
  for (uint8_t op : dropped) admin->send(hexLine(packet(op, {field(7, "200")})));
  ASSERT_TRUE(roundTrip("after"));
  EXPECT_TRUE(
      bridge->waitFor("receive a unknown packet!\n: ", static_cast<int>(std::size(dropped))));
  EXPECT_EQ(count(cwmp->out(), "received "), 1) << cwmp->out();
}

TEST_F(Bridge, NoticesUntilRegisterOkWith200) {
  startAll();
  const int parent = bridge->pid();
  // Start-up: first alarm in 10 s, then a 10 s pause before relaying.
  std::vector<std::string> calls = timeCalls(parent);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "alarm 10");
  EXPECT_EQ(calls.back(), "sleep 10");
  EXPECT_EQ(count(cwmp->out(), kNotice), 0) << "nothing before the first alarm";

  int notices = 0;
  auto alarmSendsNotice = [&](const char *why) {
    alarmParent();
    ++notices;
    EXPECT_TRUE(cwmp->waitFor(kNotice, notices)) << why;
    EXPECT_TRUE(eventually([&] { return countOf(timeCalls(parent), "alarm 20") == notices; }))
        << why;
  };
  alarmSendsNotice("unregistered");
  alarmSendsNotice("still unregistered");

  const Bytes refused[] = {
      packet(mw::OP_RegisterOK, {field(mw::TYPE_Retcode, "404")}),
      packet(mw::OP_RegisterOK, {field(mw::TYPE_ModName, "200"), field(mw::TYPE_Retcode, "200")}),
      packet(mw::OP_RegisterOK, {}),
  };
  for (const Bytes &p : refused) {
    admin->send(hexLine(p));
    ASSERT_TRUE(cwmp->waitFor(receivedLine(p))) << "forwarded unchanged: " << hexLine(p);
    alarmSendsNotice(hexLine(p).c_str());
  }

  const Bytes ok = packet(mw::OP_RegisterOK, {field(mw::TYPE_Retcode, "200")});
  admin->send(hexLine(ok));
  ASSERT_TRUE(cwmp->waitFor(receivedLine(ok)));
  alarmParent();
  // Two packets after the alarm: by the time the second is through, the
  // parent has been back at the top of its loop, where a due notice is sent.
  ASSERT_TRUE(roundTrip("one"));
  ASSERT_TRUE(roundTrip("two"));
  EXPECT_EQ(count(cwmp->out(), kNotice), notices) << "registered: no notice";
  EXPECT_EQ(countOf(timeCalls(parent), "alarm 20"), notices) << "and no further alarm";
  // Notices went to the client's queue like any packet, with no name in a dump.
  EXPECT_EQ(count(cwmp->out(), "message mtype=" + std::to_string(cwmp->pid()) + " code=30"),
            notices + 3 + 1 + 2);
}

TEST_F(Bridge, ExitRetEndsParentAndChild) {
  startAll();
  const int child = pidIn(mw::kChildPidFile);
  admin->send("OP_MWExitRet");
  EXPECT_EQ(bridge->wait(), 0);
  EXPECT_EQ(bridge->out(), "socket connect qvadmin successfully\nmidware_intf process exit OK!\n");
  EXPECT_TRUE(eventually([&] { return ended(child); }));
  EXPECT_TRUE(eventually([&] { return !exists(mw::kChildPidFile); }));
  EXPECT_FALSE(exists(mw::kParentPidFile));
  EXPECT_EQ(count(cwmp->out(), "received "), 0) << "not forwarded";
  EXPECT_TRUE(admin->waitFor("bridge closed the connection"));
}

TEST_F(Bridge, SigtermEndsParentAndChildOrTheChildAlone) {
  startAll();
  // The child alone: its pid file goes, the parent relays on one way.
  const int child = pidIn(mw::kChildPidFile);
  ASSERT_EQ(kill(child, SIGTERM), 0);
  EXPECT_TRUE(eventually([&] { return ended(child) && !exists(mw::kChildPidFile); }));
  EXPECT_TRUE(exists(mw::kParentPidFile));
  EXPECT_TRUE(roundTrip("parent goes on"));

  // Then the parent: orderly end, status 0, its pid file gone.
  bridge->signal(SIGTERM);
  EXPECT_EQ(bridge->wait(), 0);
  EXPECT_FALSE(exists(mw::kParentPidFile));
  EXPECT_EQ(bridge->err(), "");
}

TEST_F(Bridge, ParentSigtermEndsItsChild) {
  startAll();
  const int child = pidIn(mw::kChildPidFile);
  // A pid file that names nobody does not stop the parent ending its own child.
  ASSERT_EQ(mw::writePidFile(mw::kChildPidFile, 0), 0);
  bridge->signal(SIGTERM);
  EXPECT_EQ(bridge->wait(), 0);
  EXPECT_TRUE(eventually([&] { return ended(child); }));
  EXPECT_FALSE(exists(mw::kParentPidFile));
  EXPECT_FALSE(exists(mw::kChildPidFile)) << "the child removed its file";
}

TEST_F(Bridge, MissingClientPidFileOrQueueDropsThePacket) {
  startAdmin();
  startBridge();
  ASSERT_TRUE(admin->waitFor("bridge connected"));
  const std::string get = "OP_ParameterGet TYPE_ParameterNames=x";

  admin->send(get);
  EXPECT_TRUE(bridge->waitFor("Midware_intf: cwmpclient pidfile not exists!\n"));

  ASSERT_EQ(mw::writePidFile(mw::kCwmpPidFile, getpid()), 0);
  admin->send(get);
  EXPECT_TRUE(bridge->waitFor("Midware_intf: get cwmp msgqueue error!\n"));

  // No number in the file: dropped without a word.
  { std::ofstream(mw::kCwmpPidFile) << "none\n"; }
  admin->send(get);
  admin->send(get);

  // Meanwhile the child looks for the queue every 5 s, saying so each time.
  const int child = pidIn(mw::kChildPidFile);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(bridge->waitFor("get midprocess msgq error!\n: ", 3));
  const std::vector<std::string> calls = timeCalls(child);
  EXPECT_GE(countOf(calls, "sleep 5"), 3);
  EXPECT_EQ(countOf(calls, "sleep 5"), static_cast<int>(calls.size()));

  // The client comes: both ways work, the child's wait ends.
  startCwmp();
  EXPECT_TRUE(roundTrip("now"));
  cwmp->send("OP_ParameterGetRet TYPE_ParaValues=back");
  EXPECT_TRUE(admin->waitFor("TYPE_ParaValues:back"));
  EXPECT_EQ(count(bridge->out(), "Midware_intf: cwmpclient pidfile not exists!"), 1);
  EXPECT_EQ(count(bridge->out(), "Midware_intf: get cwmp msgqueue error!"), 1);
  EXPECT_EQ(count(cwmp->out(), "received "), 1);
}

TEST_F(Bridge, WaitsSilentlyForTheAdminSocket) {
  startCwmp();
  startBridge();
  ASSERT_TRUE(eventually([&] { return countOf(timeCalls(bridge->pid()), "sleep 10") >= 3; }));
  EXPECT_EQ(bridge->out() + bridge->err(), "");
  startAdmin();
  ASSERT_TRUE(admin->waitFor("bridge connected"));
  EXPECT_TRUE(bridge->waitFor("socket connect qvadmin successfully\n"));
  EXPECT_TRUE(roundTrip("late"));
}

TEST_F(Bridge, AdminClosingTheStreamEndsTheBridge) {
  startAll();
  const int child = pidIn(mw::kChildPidFile);
  admin->send("close");
  EXPECT_EQ(bridge->wait(), 1) << "a supervisor restarts it";
  EXPECT_EQ(count(bridge->err(), "receive midware packet error!\n: "), 1);
  EXPECT_NE(bridge->out().find("Midware_intf: midware closed the connection, exit!\n"),
            std::string::npos);
  EXPECT_TRUE(eventually([&] { return ended(child) && !exists(mw::kChildPidFile); }));
  EXPECT_FALSE(exists(mw::kParentPidFile));
}

TEST_F(Bridge, AdminPacketTooLongIsLostAndTheStreamGoesOn) {
  startAll();
  // 2 + 3 + 2046 bytes: one past the limit; the reader stops at the header.
  Bytes tooLong = packet(mw::OP_ParameterSet, {field(5, std::string(2044, 'x'))});
  tooLong[3] = 0x07;
  tooLong[4] = 0xFE;  // 2046
  tooLong.resize(5);
  admin->send(hexLine(tooLong));
  EXPECT_TRUE(bridge->waitFor("receive midware packet error!\n: Message too long"));
  EXPECT_TRUE(roundTrip("still relaying"));
  EXPECT_EQ(bridge->wait(0ms), -1);
}

void sendToChild(int queue, long child, int32_t code, const Bytes &data,
                 size_t text = mw::kMsgText) {
  static mw::MIDWARE_MSG msg;
  std::memset(&msg, 0, sizeof msg);
  msg.mtype = child;
  msg.code = code;
  std::memcpy(msg.data, data.data(), std::min(data.size(), sizeof msg.data));
  ASSERT_EQ(msgsnd(queue, &msg, text, 0), 0) << std::strerror(errno);
}

TEST_F(Bridge, ClientMessagesTheChildRefuses) {
  startAll();
  const int queue = msgget(mw::kCwmpQueueKey, 0);
  const int child = pidIn(mw::kChildPidFile);
  const Bytes good = packet(mw::OP_ParameterGetRet, {field(5, "good")});
  Bytes overrunArea = packet(mw::OP_ParameterGetRet, {field(5, "v")});
  overrunArea[3] = 0xFF;  // the value would run 65 kB past the data area
  overrunArea[4] = 0xFF;
  Bytes pastPacketMax = packet(mw::OP_ParameterGetRet, {field(5, std::string(2049 - 5, 'm'))});

  sendToChild(queue, child, 2, good);  // not for the socket
  sendToChild(queue, child, 0, good);
  sendToChild(queue, child, 1, overrunArea);                // headers past the area
  sendToChild(queue, child, 1, pastPacketMax);              // fits the area, not a packet
  sendToChild(queue, child, 1, good, 4 + good.size() - 1);  // message ends inside its packet
  sendToChild(queue, child, 1, good, 3);                    // not even a code
  sendToChild(queue, child, 1, good);
  ASSERT_TRUE(admin->waitFor(receivedLine(good)));
  EXPECT_EQ(count(admin->out(), "received "), 1) << admin->out();
  EXPECT_TRUE(bridge->waitFor("receive message from cwmp error!\n: ", 3));
  EXPECT_TRUE(
      bridge->waitFor("Midware_intf: packet from cwmpclient runs past its message, dropped!\n", 3));
  EXPECT_EQ(count(bridge->err(), "receive message from cwmp error!\n: "), 3);
}

TEST_F(Bridge, OversizedClientMessageDoesNotJamTheQueue) {
  startAll();
  const int queue = msgget(mw::kCwmpQueueKey, 0);
  const int child = pidIn(mw::kChildPidFile);
  struct {
    long mtype;
    char text[6000];
  } big{};
  big.mtype = child;
  const int32_t one = 1;
  std::memcpy(big.text, &one, 4);
  const Bytes inside = packet(mw::OP_ParameterGetRet, {field(5, "cut short")});
  std::memcpy(big.text + 4, inside.data(), inside.size());
  ASSERT_EQ(msgsnd(queue, &big, sizeof big.text, 0), 0);
  const Bytes after = packet(mw::OP_ParameterGetRet, {field(5, "after")});
  sendToChild(queue, child, 1, after);
  EXPECT_TRUE(admin->waitFor(receivedLine(after)));
  EXPECT_TRUE(admin->waitFor(receivedLine(inside)));
}

TEST_F(Bridge, RemovedQueueBacksOffUntilItReturns) {
  startAll();
  const int child = pidIn(mw::kChildPidFile);
  cwmp->send("OP_ParameterGetRet TYPE_ParaValues=before");
  ASSERT_TRUE(admin->waitFor("TYPE_ParaValues:before"));
  cwmp->signal(SIGTERM);  // removes its queue
  ASSERT_TRUE(cwmp->waitFor("queue removed"));
  ASSERT_TRUE(bridge->waitFor("get midprocess msgq error!\n: ", 4));
  // One failed receive, then only the paced look for the queue.
  EXPECT_EQ(count(bridge->err(), "receive message from cwmp error!\n: "), 1);
  EXPECT_GE(countOf(timeCalls(child), "sleep 5"), 5);
  startCwmp();
  cwmp->send("OP_ParameterGetRet TYPE_ParaValues=after");
  EXPECT_TRUE(admin->waitFor("TYPE_ParaValues:after"));
}

TEST_F(Bridge, DebugItemDumpsEveryPacket) {
  struct Case {
    uint8_t item;
    bool dumps;
  } const cases[] = {{0, false}, {1, true}, {2, false}, {3, true}};
  for (const Case &c : cases) {
    ASSERT_TRUE(mib_set(MIB_MW_INTF_DEBUG, &c.item));
    startAll();
    ASSERT_TRUE(roundTrip("dbg"));
    cwmp->send("OP_ParameterGetRet TYPE_ParaValues=answer 6=x");
    ASSERT_TRUE(admin->waitFor("TYPE_ParaValues:answer"));
    admin->send("OP_Register");
    ASSERT_TRUE(bridge->waitFor("receive a unknown packet!"));
    const std::string in =
        "***receive a packet from midware:\nOP_ParameterGet\nTYPE_ParameterNames:dbg\n";
    const std::string reg = "***receive a packet from midware:\nOP_Register\n";
    const std::string outward =
        "***send a packet to midware:\nOP_ParameterGetRet\nTYPE_ParaValues:answer\nunkown type\n";
    EXPECT_EQ(count(bridge->out(), in), c.dumps ? 1 : 0) << int(c.item) << bridge->out();
    EXPECT_EQ(count(bridge->out(), reg), c.dumps ? 1 : 0) << int(c.item);
    EXPECT_EQ(count(bridge->out(), outward), c.dumps ? 1 : 0) << int(c.item);
    if (!c.dumps) {
      EXPECT_EQ(count(bridge->out(), "***"), 0);
    }
    bridge->signal(SIGTERM);
    ASSERT_EQ(bridge->wait(), 0);
    cwmp->signal(SIGTERM);
    ASSERT_EQ(cwmp->wait(), 0);
    ASSERT_TRUE(eventually([] { return !exists(mw::kChildPidFile); }));
  }
}

TEST_F(Bridge, ChildWithoutItsPidFileEndsAndTheParentRelaysOn) {
  ASSERT_EQ(mkdir(mw::kChildPidFile, 0755), 0);
  startCwmp();
  startAdmin();
  startBridge();
  ASSERT_TRUE(bridge->waitFor("log midware interface pid error!\n"));
  EXPECT_TRUE(roundTrip("alone"));
}

// The one wait on the real clock: the unmodified daemon's first notice comes
// ten seconds after start-up, not before.
TEST_F(Bridge, FirstNoticeTenSecondsAfterStartUp) {
  startCwmp();
  startAdmin();
  startBridge(false);
  ASSERT_TRUE(admin->waitFor("bridge connected"));
  const auto connected = std::chrono::steady_clock::now();
  ASSERT_TRUE(cwmp->waitFor(kNotice, 1, 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - connected, 9s);
  EXPECT_TRUE(roundTrip("relaying"));
  EXPECT_EQ(count(cwmp->out(), kNotice), 1);
}

}  // namespace
