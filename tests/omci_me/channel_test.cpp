// omci_host's OMCI channel with the seven plug-ins loaded for real: hex
// lines built byte by byte for each ME and their answers byte by byte, and
// an OLT session of omci_olt over UDP against its transcript.  Runs in the
// isolation runner with vqnt_sh as /bin/sh (the loop-detection switch), the
// radio tools as radio_cmd and a private store.
// OMCI_SESSIONS_UPDATE=1 rewrites the session's .out file from what ran.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "frame.h"
#include "run.h"

namespace {

// The seven plug-ins; both tests load them in this order.
const std::vector<std::string> kPlugins = {"me_pse.so",
                                           "me_pseport.so",
                                           "me_catvconfig.so",
                                           "me_catvalarmthreshold1.so",
                                           "me_loopbackdetection.so",
                                           "me_wanconfigdata2.so",
                                           "me_wifissidconfdata.so"};

std::vector<std::string> plugins() {
  std::vector<std::string> paths;
  for (const std::string &p : kPlugins) paths.push_back(gwtest::built("omci_me/" + p));
  return paths;
}

std::string source(const std::string &relative) {
  return std::string(GW_SOURCE_DIR) + "/" + relative;
}

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The built radio_bin directory comes first in PATH, so programs looked up by name resolve there
// first. The fallback applies when PATH is unset.
std::string radioPath() {
  const char *path = std::getenv("PATH");
  return "PATH=" + gwtest::built("platform/host/store/radio_bin") + ":" +
         (path ? path : "/usr/bin:/bin");
}

// A baseline message from its first 44 bytes in hex, with its CRC.
std::string baseline(const std::string &first44) {
  // Takes 88 hex digits, resizes to 48 bytes and stores, big-endian at offset 44, the CRC of the
  // first 44 bytes: 96 hex digits come out. A wrong length is reported, but the CRC is still
  // appended.
  std::vector<uint8_t> b;
  EXPECT_TRUE(omci::fromHex(first44, b)) << first44;
  EXPECT_EQ(b.size(), 44u) << first44;
  b.resize(48);
  omci::store_be32(b.data() + 44, omci::aal5Crc(b.data(), 44));
  return omci::toHex(b.data(), b.size());
}

// Contents padded to 32 bytes, then the trailer's first four bytes.
std::string padded(const std::string &contents) {
  // A 16-digit header, contents padded to 64 digits and an 8-digit trailer give 88 digits, the 44
  // bytes baseline expects. Contents must therefore be at most 64 hex digits.
  return contents + std::string(64 - contents.size(), '0') + "00000028";
}

constexpr const char *kKey = "correct-horse-battery-key";  // 25 characters

TEST(OmciChannel, HexLinesForEachMeAreAnsweredByteByByte) {
  // The 25-character key becomes 50 hex digits; with the 4-digit attribute mask that makes 54,
  // which fits in the 64-digit contents.
  const std::string keyHex = omci::toHex(reinterpret_cast<const uint8_t *>(kKey), 25);
  struct Exchange {
    const char *name;
    std::string request;      // header and contents, hex
    std::string answer;       // likewise
    std::string notice = "";  // a notification that follows the answer, if any
  } const exchanges[] = {
      {"PSE: Get PowerLimit, SupplyVoltage", "0001490afff10000" + padded("c000"),
       "0001290afff10000" + padded("00"
                                   "c000"
                                   "0078"
                                   "021c")},
      {"PSE: Set PowerLimit 60",
       "0002480afff10000" + padded("8000"
                                   "003c"),
       "0002280afff10000" + padded("00")},
      {"PSE: Set SupplyVoltage, which is read-only",
       "0003480afff10000" + padded("4000"
                                   "0005"),
       "0003280afff10000" + padded("09"
                                   "0000"
                                   "4000")},
      {"PSE port: Set WorkMode 2",
       "0004480afff00101" + padded("4000"
                                   "02"),
       "0004280afff00101" + padded("00")},
      {"PSE port: Get WorkMode and PollPortVoltage", "0005490afff00101" + padded("4080"),
       "0005290afff00101" + padded("00"
                                   "4080"
                                   "02"
                                   "0000")},
      {"CATV: Set MgcTxAttenuation 125",
       "0006480afff60001" + padded("0800"
                                   "0000007d"),
       "0006280afff60001" + padded("00")},
      {"CATV: Get AdminState, MgcTxAttenuation", "0007490afff60001" + padded("8800"),
       "0007290afff60001" + padded("00"
                                   "8800"
                                   "01"
                                   "0000007d")},
      {"CATV thresholds: Get InputLoAlarmThreshold", "0008490afff50001" + padded("8000"),
       "0008290afff50001" + padded("00"
                                   "8000"
                                   "ffffff6a")},
      {"Loopback detection: Set Enable 1",
       "0009480afff30102" + padded("8000"
                                   "01"),
       "0009280afff30102" + padded("00")},
      {"Loopback detection: Create is not supported", "000a440afff30300" + padded("01"),
       "000a240afff30300" + padded("02")},
      {"Loopback detection: Delete is not supported", "000b460afff30102" + padded(""),
       "000b260afff30102" + padded("02")},
      {"WAN: Get IPVersion, LANDHCP", "000c490affe70001" + padded("2004"),
       "000c290affe70001" + padded("00"
                                   "2004"
                                   "01"
                                   "01")},
      {"WAN: Get of a record the store lacks", "000d490affe70002" + padded("2000"),
       "000d290affe70002" + padded("05")},
      {"Wi-Fi: Set Encryptkey1, reported as changed", "00b1d8ca5d45d614" + padded("0100" + keyHex),
       "000e280affe90001" + padded("00"), "0000110affe90001" + padded("0100" + keyHex)},
      {"Wi-Fi: Get Encryptkey1, as the driver reports it", "000f490affe90001" + padded("0100"),
       "000f290affe90001" + padded("00"
                                   "0100" +
                                   keyHex)},
      {"Wi-Fi: Get SSID and Encryptmode: the SSID's 25 bytes fill the answer",
       "0010490affe90001" + padded("8200"),
       "0010290affe90001" + padded("09"
                                   "8000"
                                   "47572d4445562d3247" +
                                   std::string(32, '0') +
                                   "0000"
                                   "0200")},
      {"ONU data: Get MibDataSync after five changes", "0011490a00020000" + padded("8000"),
       "0011290a00020000" + padded("00"
                                   "8000"
                                   "05")},
  };
  // One checked line per request, in the same order as the exchanges.
  std::string input;
  for (const Exchange &e : exchanges) input += baseline(e.request) + "\n";
  // A wrong CRC and a line that is no hex: no answer, both counted.
  std::string bad = baseline(exchanges[0].request);
  // Index 95 is the last hex digit of the CRC. Swapping it between '0' and '1' keeps the line
  // valid hex but makes the CRC wrong.
  bad[95] = bad[95] == '0' ? '1' : '0';
  input += bad + "\nnot hex\n";

  std::vector<std::string> argv = {gwtest::built("platform/host/omci/omci_host"), "-x", "-i",
                                   source("dev/omci/instances")};
  for (const std::string &p : plugins()) argv.push_back(p);
  const gwtest::Ran ran = gwtest::run(argv, input, {radioPath()});
  EXPECT_EQ(ran.status, 0) << ran.err;
  const std::vector<std::string> answers = gwtest::lines(ran.out);
  size_t at = 0;
  // Answers come back in request order, each followed by its notice when it has one.
  for (const Exchange &e : exchanges) {
    ASSERT_LT(at, answers.size()) << e.name;
    EXPECT_EQ(answers[at++], baseline(e.answer)) << e.name;
    if (e.notice.empty()) continue;
    ASSERT_LT(at, answers.size()) << e.name;
    EXPECT_EQ(answers[at++], baseline(e.notice)) << e.name;
  }
  // No extra lines: the two bad inputs got no answer.
  EXPECT_EQ(at, answers.size()) << ran.out;
  // The log tells every message, never the key; the driver ran the loop switch.
  EXPECT_EQ(ran.err.find(kKey), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("omci <- Set tci 0x000e WIFIssidconfdata 0x0001 Encryptkey1=********"),
            std::string::npos)
      << ran.err;
  EXPECT_NE(ran.err.find("vqnt_enable <- 1"), std::string::npos) << ran.err;
  // 19 lines are the 17 exchanges plus the two bad ones, and 17 answers were sent. Of the two
  // drops, one is counted under length and one under trailer. The five successful Sets before it
  // are the five changes the MibDataSync Get reports.
  EXPECT_NE(ran.err.find("omci received 19 answered 17 repeated 0 dropped: length 1 device 0 "
                         "trailer 1"),
            std::string::npos)
      << ran.err;
}

// omci_host -u 0 in the background: its console on a pipe, both its output
// streams collected together, its port read from its first lines.
class Host {
 public:
  // Standard error goes to the same sink as standard output, so port and finish see both streams
  // as one text.
  explicit Host(const std::vector<std::string> &extra)
      : child_(argv(extra), {.env = {radioPath()}, .err = gwtest::Sink::output()}) {}
  ~Host() { (void)finish(); }

  // The port it listens on, once it says so (within 20 s), or "".
  std::string port() {
    static const std::string mark = "omci listening on 127.0.0.1:";
    // Waits until the mark and the newline after it have both arrived, so the port read next is
    // complete.
    auto said = [](const std::string &out, const std::string &) {
      const size_t at = out.find(mark);
      return at != std::string::npos && out.find('\n', at) != std::string::npos;
    };
    if (!child_.waitOutput(said, std::chrono::seconds(20))) return "";
    const std::string text = child_.out();
    const size_t at = text.find(mark) + mark.size();
    return text.substr(at, text.find('\n', at) - at);
  }
  void say(const std::string &line) { child_.send(line); }
  // Says quit, waits for the end and gives all it printed.
  std::string finish() {
    // quit is sent only while the child runs, so calling finish again from the destructor sends
    // nothing more; the exit status must be 0 within 60 s.
    if (child_.running()) {
      say("quit");
      EXPECT_EQ(child_.wait(std::chrono::seconds(60)), 0);
    }
    child_.closeInput();
    return child_.out();
  }

 private:
  // The fixed options come first, then the caller's extras, then the plug-ins last.
  static std::vector<std::string> argv(const std::vector<std::string> &extra) {
    std::vector<std::string> argv = {gwtest::built("platform/host/omci/omci_host"),
                                     "-e",
                                     "-u",
                                     "0",
                                     "-i",
                                     source("dev/omci/instances")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (const std::string &p : plugins()) argv.push_back(p);
    return argv;
  }

  gwtest::Child child_;
};

TEST(OmciChannel, OltSessionMatchesItsTranscript) {
  const std::string base = source("tests/omci_me/sessions/olt_session");
  const std::string keyFile = "/tmp/olt-session.key";
  // 32 hex digits, and the same key file is given to both the host and the OLT.
  std::ofstream(keyFile) << "000102030405060708090a0b0c0d0e0f\n";
  Host host({"-k", keyFile});
  const std::string port = host.port();
  ASSERT_FALSE(port.empty()) << host.finish();
  // Raised before the OLT speaks: held until it does.
  host.say("alarm CatvConfig 1 2 on");
  std::vector<std::string> argv = {gwtest::built("dev/omci_olt/omci_olt"),
                                   "-p",
                                   port,
                                   "-k",
                                   keyFile,
                                   "-t",
                                   "10000",
                                   "-f",
                                   base + ".olt"};
  for (const std::string &p : plugins()) argv.push_back(p);
  // run returns only when omci_olt has ended, so the host is finished after that and its output is
  // complete.
  const gwtest::Ran olt = gwtest::run(argv);
  const std::string hostOut = host.finish();
  EXPECT_EQ(olt.status, 0) << olt.out << hostOut;
  EXPECT_EQ(olt.out.find("correct-horse"), std::string::npos);
  EXPECT_EQ(hostOut.find("correct-horse"), std::string::npos);
  // The host logged a repeated Set, marked with again.
  EXPECT_NE(hostOut.find("omci <- again: Set tci 0x0004 PSE 0x0000 PowerLimit=60"),
            std::string::npos)
      << hostOut;
  // In update mode the transcript is rewritten from this run and the comparison is skipped.
  if (std::getenv("OMCI_SESSIONS_UPDATE") != nullptr) {
    std::ofstream(base + ".out") << olt.out;
    return;
  }
  EXPECT_EQ(olt.out, slurp(base + ".out"));
}

TEST(OmciChannel, CommandLines) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int status;
    bool usageOnStdout, usageOnStderr;
  } const cases[] = {
      {"platform/host/omci/omci_host", {"--help"}, 0, true, false},
      {"platform/host/omci/omci_host", {"-u", "65536"}, 2, false, true},
      {"platform/host/omci/omci_host", {"-u", "1", "-x"}, 2, false, true},
      {"platform/host/omci/omci_host", {"-i", "/dev/null"}, 2, false, true},
      {"dev/omci_olt/omci_olt", {"--help"}, 0, true, false},
      {"dev/omci_olt/omci_olt", {}, 2, false, true},
      {"dev/omci_olt/omci_olt", {"-p", "1", "-t", "0"}, 2, false, true},
      {"dev/omci_olt/omci_olt", {"-p", "1", "-z"}, 2, false, true},
  };
  for (const Case &c : cases) {
    std::vector<std::string> argv = {gwtest::built(c.program)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const gwtest::Ran ran = gwtest::run(argv);
    const std::string what = c.program + " " + (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(ran.status, c.status) << what;
    // rfind from position 0 is a prefix test: usage must open standard output but may appear
    // anywhere in standard error.
    EXPECT_EQ(ran.out.rfind("usage: ", 0) == 0, c.usageOnStdout) << what << ran.out;
    EXPECT_EQ(ran.err.find("usage: ") != std::string::npos, c.usageOnStderr) << what << ran.err;
  }
  // A key file that holds no key is said and ends it.
  std::ofstream("/tmp/bad.key") << "0123\n";
  const gwtest::Ran ran =
      gwtest::run({gwtest::built("platform/host/omci/omci_host"), "-x", "-k", "/tmp/bad.key"});
  EXPECT_EQ(ran.status, 2);
  EXPECT_NE(ran.err.find("omci_host: /tmp/bad.key: not a key of 32 hex digits"), std::string::npos);
}

}  // namespace
