// omci_olt: the OLT's side of an OMCI channel, for trying a virtual ONU
// (omci_host -u) by hand or from a script.  It sends each script line as an
// OMCI message, waits for the answer with a time-out and prints it decoded
// field by field; notifications the ONU sends meanwhile are printed too.
//
// It learns the MEs from the plug-ins themselves: it loads each one given
// and catches its registration (this program's MIB_InfoRegister comes first
// in the plug-ins' lookup), so names, sizes and types are the ONU's own.
#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "describe.h"
#include "frame.h"
#include "layout.h"
#include "omci_mib.h"
#include "options.h"
#include "plugins.h"
#include "words.h"

namespace {

constexpr const char *kUsage =
    "usage: omci_olt [-x] [-a ADDRESS] -p PORT [-k KEYFILE] [-t MS] [-f SCRIPT] PLUGIN.so...\n"
    "  -p  the ONU's UDP port (omci_host -u PORT)\n"
    "  -a  the ONU's address (default 127.0.0.1)\n"
    "  -k  the OLT session's key for extended messages (32 hex digits in a file)\n"
    "  -t  how long to wait for each answer, in milliseconds (default 2000)\n"
    "  -f  read the script from SCRIPT instead of standard input\n"
    "  -x  raw hex: each script line is one message in hex, sent as it is, and\n"
    "      every message is printed in hex (secrets included, as on the wire)\n"
    "  --help  this text\n"
    "Script lines (ME: a table name, ONUdata, or a class number; ID: the instance):\n"
    "  get ME ID [ATTR...]            Get (no attributes: all of them)\n"
    "  set ME ID ATTR=VALUE...        Set\n"
    "  create ME ID [ATTR=VALUE...]   Create (the writable attributes, defaults for the rest)\n"
    "  delete ME ID                   Delete\n"
    "  mib-reset | mib-upload         on ONUdata 0; mib-upload then fetches every part\n"
    "  type N ME ID [HEX]             message type N with these contents\n"
    "  raw HEX                        these bytes, as they are\n"
    "  again                          the last message once more, same transaction id\n"
    "  expect alarm|avc [ME [ID]]     wait for such a notification\n"
    "  extended | baseline            the format of the messages that follow\n";

// The tables the plug-ins registered.
std::vector<omci::TableView> gTables;

// The ONU data class maps to its fixed table; any other class maps to the first registered table
// with that class id. If there is none, the result is empty.
std::optional<omci::TableView> tableOfClass(uint16_t cls) {
  if (cls == omci::kOnuDataClass) return omci::onuDataTable();
  for (const omci::TableView &t : gTables)
    if (t.info->classId == cls) return t;
  return std::nullopt;
}

// Tries the ONU data name first, then the registered names, then a number from 0 to 65535 taken as
// a class id; such a number resolves only if tableOfClass knows that class.
std::optional<omci::TableView> tableNamed(const std::string &name) {
  if (name == omci::onuDataTable().name) return omci::onuDataTable();
  for (const omci::TableView &t : gTables)
    if (t.name == name) return t;
  long long cls = 0;
  if (omci::parseInteger(name, cls) && cls >= 0 && cls <= 0xFFFF)
    return tableOfClass(static_cast<uint16_t>(cls));
  return std::nullopt;
}

// Monotonic milliseconds, used for the answer deadlines.
uint64_t nowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Runs script lines over one connected UDP socket. It builds frames, sends them, matches answers
// by transaction id and keeps frames without AK on notices_ for expect. Its state is the message
// format (extended_), the last transaction id, the line number used in errors, and the last bytes
// sent, which are kept for "again".
class Olt {
 public:
  Olt(int sock, const omci::Key *integrity, int timeoutMs, bool hex)
      : sock_(sock), integrity_(integrity), timeoutMs_(timeoutMs), hex_(hex) {}

  // Runs one script line; false when it failed (said on standard output).
  bool line(const std::string &text);

 private:
  // Always returns false, so callers can write return fail(...).
  bool fail(const std::string &why) {
    std::printf("error: line %zu: %s\n", lineNo_, why.c_str());
    return false;
  }
  // Transaction ids run 1..0x7FFF, and 0 is never issued: after 0x7FFF comes 1.
  uint16_t nextTci() {
    tci_ = tci_ >= 0x7FFF ? 1 : tci_ + 1;
    return tci_;
  }
  // Each request sets kTypeAr in its type byte, and its device identifier follows the current
  // extended or baseline choice.
  omci::Frame request(uint8_t mt, uint16_t cls, uint16_t instance) {
    omci::Frame f;
    f.tci = nextTci();
    f.type = static_cast<uint8_t>(omci::kTypeAr | mt);
    f.device = extended_ ? omci::kExtendedDevice : omci::kBaselineDevice;
    f.meClass = cls;
    f.meInstance = instance;
    return f;
  }
  // describe resolves class numbers through tableOfClass, so names and fields come from the
  // registered tables.
  void print(const char *direction, const omci::Frame &f, bool fields) {
    const omci::Description d = omci::describe(f, tableOfClass);
    std::printf("%s %s\n", direction, d.summary.c_str());
    if (fields)
      for (const std::string &field : d.fields) std::printf("     %s\n", field.c_str());
  }
  // Sends bytes; waits for the answer with the same transaction id.
  bool exchange(const std::vector<uint8_t> &bytes, bool mustAnswer, omci::Frame *answer = nullptr);
  bool send(const omci::Frame &f, omci::Frame *answer = nullptr);
  // Receives one datagram until `deadline`; a notification is kept for expect.
  enum class Got { kNothing, kFrame, kBad };
  Got receive(uint64_t deadline, omci::Frame &f, std::vector<uint8_t> &bytes);
  // The ME and instance of w[1] and w[2]: a known table, or (address) any class number.
  bool target(const std::vector<omci::Token> &w, omci::TableView &t, uint16_t &id);
  bool address(const std::vector<omci::Token> &w, uint16_t &cls, uint16_t &id);
  bool upload();
  bool expect(const std::vector<omci::Token> &w);

  int sock_;
  const omci::Key *integrity_;
  int timeoutMs_;
  bool hex_;
  bool extended_ = false;
  uint16_t tci_ = 0;
  size_t lineNo_ = 0;
  std::vector<uint8_t> last_;
  std::deque<omci::Frame> notices_;
};

// Returns kNothing once the deadline has passed or poll times out. A recv error or a frame
// decodeFrame refuses gives kBad; anything else gives kFrame.
Olt::Got Olt::receive(uint64_t deadline, omci::Frame &f, std::vector<uint8_t> &bytes) {
  const uint64_t now = nowMs();
  if (now >= deadline) return Got::kNothing;
  pollfd p{sock_, POLLIN, 0};
  // The wait is whatever is left until the deadline, so repeated calls share one time-out.
  const int ready = poll(&p, 1, static_cast<int>(deadline - now));
  if (ready <= 0) return Got::kNothing;
  uint8_t buf[2048];
  const ssize_t got = recv(sock_, buf, sizeof buf, 0);
  if (got < 0) return Got::kBad;  // e.g. nobody listens on the port
  bytes.assign(buf, buf + got);
  // Decoded as traffic toward the OLT, with integrity_ checking when the session key was given.
  const omci::Decoded d =
      omci::decodeFrame(buf, static_cast<size_t>(got), integrity_, omci::Direction::kToOlt, f);
  if (hex_) std::printf("<- %s\n", omci::toHex(buf, static_cast<size_t>(got)).c_str());
  if (d != omci::Decoded::kOk) {
    std::printf("<- dropped %zd bytes: %s\n", got, omci::decodedText(d));
    return Got::kBad;
  }
  // A frame without AK is a notification: it is printed now and queued, even while an answer is
  // awaited, so a later expect can still find it.
  if (!f.ak()) {
    if (!hex_) print("<-", f, true);
    notices_.push_back(f);
  }
  return Got::kFrame;
}

// Returns false only when send fails, or when mustAnswer is set and no answer arrives.
bool Olt::exchange(const std::vector<uint8_t> &bytes, bool mustAnswer, omci::Frame *answer) {
  // Kept before sending, so "again" repeats exactly these bytes.
  last_ = bytes;
  if (::send(sock_, bytes.data(), bytes.size(), 0) < 0) return fail(std::strerror(errno));
  if (hex_) std::printf("-> %s\n", omci::toHex(bytes.data(), bytes.size()).c_str());
  // The id is read from the raw bytes, so answers to raw and hex lines are matched too; fewer than
  // two bytes give 0.
  const uint16_t tci = bytes.size() >= 2 ? omci::load_be16(bytes.data()) : 0;
  const uint64_t deadline = nowMs() + static_cast<uint64_t>(timeoutMs_);
  omci::Frame f;
  std::vector<uint8_t> got;
  for (;;) {
    const Got g = receive(deadline, f, got);
    if (g == Got::kNothing) break;
    // Bad datagrams and notifications do not end the wait; it goes on until the deadline.
    if (g != Got::kFrame || !f.ak()) continue;
    if (f.tci != tci) {
      if (!hex_) print("<- (not ours)", f, false);
      continue;
    }
    if (!hex_) print("<-", f, true);
    if (answer != nullptr) *answer = f;
    return true;
  }
  // With mustAnswer false, silence still counts as success.
  std::printf("<- no answer within %d ms\n", timeoutMs_);
  return !mustAnswer;
}

bool Olt::send(const omci::Frame &f, omci::Frame *answer) {
  const std::vector<uint8_t> bytes = omci::encodeFrame(f, integrity_, omci::Direction::kToOnu);
  // Any empty encoding is reported as a missing session key.
  if (bytes.empty()) return fail("an extended message needs the session key (-k)");
  if (!hex_) print("->", f, false);
  return exchange(bytes, true, answer);
}

// Like address, but the class must belong to a known table, because get, set and create need its
// attributes.
bool Olt::target(const std::vector<omci::Token> &w, omci::TableView &t, uint16_t &id) {
  uint16_t cls = 0;
  if (!address(w, cls, id)) return false;
  auto found = tableOfClass(cls);
  if (!found) return fail("unknown ME '" + w[1].text + "'");
  t = *found;
  return true;
}

// w[1] is tried as a table name first, then as a bare class number; w[2] is parsed as the
// instance.
bool Olt::address(const std::vector<omci::Token> &w, uint16_t &cls, uint16_t &id) {
  // Needs at least the verb, the ME and the ID.
  if (w.size() < 3) return fail("usage: " + w[0].text + " ME ID ...");
  long long number = 0;
  if (auto found = tableNamed(w[1].text))
    cls = static_cast<uint16_t>(found->info->classId);
  else if (omci::parseInteger(w[1].text, number) && number >= 0 && number <= 0xFFFF)
    cls = static_cast<uint16_t>(number);
  else
    return fail("unknown ME '" + w[1].text + "'");
  if (!omci::parseId(w[2].text, id)) return fail("bad instance '" + w[2].text + "'");
  return true;
}

// The answer's first two content bytes give the number of parts, big-endian. One upload-next per
// part follows, numbered from 0: a count of 3 sends 0, 1 and 2.
bool Olt::upload() {
  omci::Frame answer;
  if (!send(request(omci::kMibUpload, omci::kOnuDataClass, 0), &answer)) return false;
  const uint16_t count = static_cast<uint16_t>(answer.at(0) << 8 | answer.at(1));
  bool ok = true;
  for (uint16_t n = 0; n < count; ++n) {
    omci::Frame next = request(omci::kMibUploadNext, omci::kOnuDataClass, 0);
    next.contents = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    // send comes first in the expression, so every part is still fetched after a failure; the
    // result stays false from then on.
    ok = send(next) && ok;
  }
  return ok;
}

// The notices already queued are checked first, so one that arrived during an earlier exchange
// counts. The first match is taken off the queue. Otherwise datagrams are received until the
// deadline, and each new notification is checked on the next pass.
bool Olt::expect(const std::vector<omci::Token> &w) {
  if (w.size() < 2 || (w[1].text != "alarm" && w[1].text != "avc"))
    return fail("usage: expect alarm|avc [ME [ID]]");
  const uint8_t mt = w[1].text == "alarm" ? omci::kAlarm : omci::kAttributeValueChange;
  std::optional<uint16_t> cls, id;
  if (w.size() >= 3) {
    auto t = tableNamed(w[2].text);
    if (!t) return fail("unknown ME '" + w[2].text + "'");
    cls = static_cast<uint16_t>(t->info->classId);
  }
  uint16_t instance = 0;
  if (w.size() >= 4) {
    if (!omci::parseId(w[3].text, instance)) return fail("bad instance '" + w[3].text + "'");
    id = instance;
  }
  auto matches = [&](const omci::Frame &f) {
    return f.mt() == mt && (!cls || f.meClass == *cls) && (!id || f.meInstance == *id);
  };
  const uint64_t deadline = nowMs() + static_cast<uint64_t>(timeoutMs_);
  for (;;) {
    for (auto it = notices_.begin(); it != notices_.end(); ++it) {
      if (!matches(*it)) continue;
      // Returning right after erase keeps the invalidated iterator from being used.
      notices_.erase(it);
      std::printf("expected %s: seen\n", w[1].text.c_str());
      return true;
    }
    omci::Frame f;
    std::vector<uint8_t> bytes;
    // Only kNothing ends the wait; bad datagrams and answers are passed over.
    if (receive(deadline, f, bytes) == Got::kNothing) break;
  }
  return fail("no " + w[1].text + " within " + std::to_string(timeoutMs_) + " ms");
}

bool Olt::line(const std::string &text) {
  ++lineNo_;
  std::vector<omci::Token> w;
  std::string why;
  // In hex mode each nonblank line not starting with '#' is one raw message, and an answer is
  // optional.
  if (hex_) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos || text[first] == '#') return true;
    std::vector<uint8_t> bytes;
    if (!omci::fromHex(text, bytes)) return fail("not a message in hex");
    return exchange(bytes, false);
  }
  if (!omci::tokenize(text, w, why)) return fail(why);
  if (w.empty()) return true;
  const std::string &verb = w[0].text;
  omci::TableView t;
  uint16_t id = 0;
  if (verb == "extended" || verb == "baseline") {
    extended_ = verb == "extended";
    return true;
  }
  if (verb == "again") {
    // "again" re-sends the same bytes, so the transaction id is unchanged and an answer is
    // required.
    if (last_.empty()) return fail("no message sent yet");
    std::printf("-> the last message again\n");
    return exchange(last_, true);
  }
  if (verb == "raw") {
    std::vector<uint8_t> bytes;
    if (w.size() != 2 || !omci::fromHex(w[1].text, bytes)) return fail("usage: raw HEX");
    std::printf("-> %zu raw bytes\n", bytes.size());
    // Raw bytes need no answer, since the ONU may reject them silently.
    return exchange(bytes, false);
  }
  if (verb == "expect") return expect(w);
  if (verb == "mib-reset") return send(request(omci::kMibReset, omci::kOnuDataClass, 0));
  if (verb == "mib-upload") return upload();
  if (verb == "type") {
    long long mt = 0;
    std::vector<uint8_t> contents;
    // The message type must fit within kTypeMt; the hex contents are optional.
    if (w.size() < 4 || w.size() > 5 || !omci::parseInteger(w[1].text, mt) || mt < 0 ||
        mt > omci::kTypeMt || (w.size() == 5 && !omci::fromHex(w[4].text, contents)))
      return fail("usage: type N ME ID [HEX]");
    // The verb is dropped so that address finds the ME and ID at w[1] and w[2].
    std::vector<omci::Token> rest(w.begin() + 1, w.end());
    uint16_t cls = 0;
    if (!address(rest, cls, id)) return false;
    omci::Frame f = request(static_cast<uint8_t>(mt), cls, id);
    f.contents = contents;
    return send(f);
  }
  if (verb == "delete") {
    uint16_t cls = 0;
    if (w.size() != 3) return fail("usage: delete ME ID");
    return address(w, cls, id) && send(request(omci::kDelete, cls, id));
  }
  if (verb != "get" && verb != "set" && verb != "create")
    return fail("unknown command '" + verb + "'");
  if (!target(w, t, id)) return false;
  const auto cls = static_cast<uint16_t>(t.info->classId);
  if (verb == "get") {
    uint16_t mask = 0;
    // Attribute numbers below 2 are refused; with no attributes named, the mask covers 2 through
    // attrCount.
    for (size_t i = 3; i < w.size(); ++i) {
      const int n = omci::attrNumber(t, w[i].text);
      if (n < 2) return fail(t.name + " has no attribute '" + w[i].text + "' to get");
      mask |= omci::maskBit(static_cast<uint32_t>(n));
    }
    if (w.size() == 3)
      for (uint32_t n = 2; n <= t.info->attrCount; ++n) mask |= omci::maskBit(n);
    omci::Frame f = request(omci::kGet, cls, id);
    // The mask goes out big-endian as the first two content bytes.
    f.contents = {static_cast<uint8_t>(mask >> 8), static_cast<uint8_t>(mask)};
    return send(f);
  }
  // set and create: the values into a row, then on the wire in attribute order.
  std::vector<uint8_t> row(t.info->rowSize, 0);
  // create starts from the table's default row, when it has one. set starts from zeros, and only
  // the named values go out.
  if (verb == "create" && t.info->defaultRow != nullptr)
    std::memcpy(row.data(), t.info->defaultRow, t.info->rowSize);
  MIB_ATTRS_SET named = 0;
  // applyValues fills the row and sets a bit in named for each attribute given.
  if (!omci::applyValues(t, w, 3, false, row, named, why)) return fail(why);
  if (verb == "set" && named == 0) return fail("usage: set ME ID ATTR=VALUE...");
  omci::Frame f = request(verb == "set" ? omci::kSet : omci::kCreate, cls, id);
  uint16_t mask = 0;
  // For set, kSetValues zero bytes are reserved at the front, and the mask is written there after
  // the loop.
  if (verb == "set") f.contents.assign(omci::kSetValues, 0);
  for (uint32_t n = 2; n <= t.info->attrCount; ++n) {
    // set carries only the attributes named on the line; create carries every read-write
    // attribute, given or defaulted.
    const bool carried = verb == "set" ? (named & omci::setBit(n)) != 0
                                       : t.info->attrs[n - 1].access == MIB_ATTR_READ_WRITE;
    if (!carried) continue;
    const uint32_t width = omci::wireSize(t, n);
    f.contents.resize(f.contents.size() + width);
    omci::toWire(t, n, row.data(), f.contents.data() + f.contents.size() - width);
    mask |= omci::maskBit(n);
  }
  if (verb == "set") omci::store_be16(f.contents.data(), mask);
  // The room depends on the format chosen; baseline contents are the smaller.
  const size_t room = extended_ ? omci::kExtendedContentsMax : omci::kBaselineContents;
  if (f.contents.size() > room)
    return fail("the values take " + std::to_string(f.contents.size()) + " bytes, more than " +
                std::to_string(room) + ": split them or send extended");
  return send(f);
}

}  // namespace

// The plug-ins' registration lands here, before the framework library's.
extern "C" __attribute__((visibility("default"))) int MIB_InfoRegister(MIB_TABLE_INDEX tableIndex,
                                                                       MibTableInfo *pTableInfo,
                                                                       MibTableOper *pOperations) {
  // Tables whose rows layOutRow rejects are reported on standard error and not kept. For the rest,
  // the plug-in's info and operations pointers are stored as given.
  if (pTableInfo == nullptr) return MIB_ERR_PARAM;
  omci::TableView t;
  std::string why;
  if (!omci::layOutRow(*pTableInfo, t.places, why)) {
    std::fprintf(stderr, "omci_olt: refused %s\n", why.c_str());
    return MIB_ERR_PARAM;
  }
  t.index = tableIndex;
  t.info = pTableInfo;
  t.oper = pOperations;
  t.name = pTableInfo->tableName;
  gTables.push_back(std::move(t));
  return MIB_OK;
}

// Callback registration is accepted and ignored.
extern "C" __attribute__((visibility("default"))) int MIB_RegisterCallback(MIB_TABLE_INDEX,
                                                                           uint32_t,
                                                                           MIB_CALLBACK_FUNC) {
  return MIB_OK;
}

int main(int argc, char **argv) {
  bool hex = false;
  long port = -1, timeoutMs = 2000;
  const char *address = "127.0.0.1", *keyFile = nullptr, *script = nullptr;
  static const option kLong[] = {{"help", no_argument, nullptr, 'H'}, {nullptr, 0, nullptr, 0}};
  int opt;
  while ((opt = getopt_long(argc, argv, "xa:p:k:t:f:", kLong, nullptr)) != -1) {
    switch (opt) {
      case 'x':
        hex = true;
        break;
      case 'a':
        address = optarg;
        break;
      case 'p':
        // A bad port becomes 0 and a bad time-out becomes 0; both are then refused with the usage
        // and status 2, as is a missing -p, which leaves the port at -1.
        if (!omci::parseNumber(optarg, 1, 65535, port)) port = 0;
        break;
      case 'k':
        keyFile = optarg;
        break;
      case 't':
        if (!omci::parseNumber(optarg, 1, 600000, timeoutMs)) timeoutMs = 0;
        break;
      case 'f':
        script = optarg;
        break;
      case 'H':
        std::fputs(kUsage, stdout);
        return 0;
      default:
        std::fputs(kUsage, stderr);
        return 2;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Converts 0 when the port is invalid, so no negative value is cast; the check just below
  // refuses that case anyway.
  addr.sin_port = htons(static_cast<uint16_t>(port > 0 ? port : 0));
  if (port <= 0 || timeoutMs <= 0 || inet_pton(AF_INET, address, &addr.sin_addr) != 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  omci::Key key{}, integrity{};
  if (keyFile != nullptr) {
    std::string why;
    if (!omci::readKeyFile(keyFile, key, why)) {
      std::fprintf(stderr, "omci_olt: %s\n", why.c_str());
      return 2;
    }
    // Only the derived integrity key is used later; without -k, Olt gets a null pointer.
    integrity = omci::integrityKey(key);
  }
  FILE *in = stdin;
  // The "e" flag opens the script with close-on-exec.
  if (script != nullptr && (in = std::fopen(script, "re")) == nullptr) {
    std::perror(script);
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);

  // The plug-ins, for their tables; what they print at load goes to standard error.
  omci::loadSupportLibrary(nullptr, 0, stderr);
  // The words left after the options are the plug-in paths. The lambda names a table index from
  // the tables registered so far.
  std::vector<const char *> plugins(argv + optind, argv + argc);
  omci::loadPlugins(plugins, stderr, [](MIB_TABLE_INDEX index) -> const char * {
    for (const omci::TableView &t : gTables)
      if (t.index == index) return t.info->tableName;
    return nullptr;
  });

  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // connect fixes the peer, so send and recv need no address and datagrams from other sources are
  // not delivered.
  if (sock < 0 || connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    std::perror("omci_olt: UDP socket");
    return 1;
  }
  Olt olt(sock, keyFile != nullptr ? &integrity : nullptr, static_cast<int>(timeoutMs), hex);
  bool ok = true;
  char *line = nullptr;
  size_t capacity = 0;
  ssize_t got;
  while ((got = getline(&line, &capacity, in)) >= 0) {
    std::string text(line, static_cast<size_t>(got));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // Lines longer than 8192 characters are cut to that length.
    if (text.size() > 8192) text.resize(8192);
    // Every line runs even after failures; the exit status is 1 if any line failed.
    ok = olt.line(text) && ok;
  }
  std::free(line);
  close(sock);
  if (in != stdin) std::fclose(in);
  return ok ? 0 : 1;
}
