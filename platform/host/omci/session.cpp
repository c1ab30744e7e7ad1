// The daemon's command interpreter: one line in, the OLT's view of the
// result out.  It plays the OMCI management daemon: it runs a plug-in's
// driver configuration with the old and new rows and the attribute set, and
// stores the row the driver accepted.
#include <dlfcn.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "framework.h"
#include "omci_host.h"
#include "public.h"

namespace omci {
namespace {

constexpr size_t kMaxTokens = 64;

struct Token {
  std::string text;
  bool quoted = false;  // some part of it was in double quotes
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a line into words; double quotes group and escape.  A "#" that
// starts a word outside quotes ends the line.
bool tokenize(std::string_view line, std::vector<Token> &tokens, std::string &why) {
  tokens.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size() || line[i] == '#') break;
    if (tokens.size() == kMaxTokens) {
      why = "more than " + std::to_string(kMaxTokens) + " words";
      return false;
    }
    Token t;
    bool inQuotes = false;
    while (i < line.size()) {
      const char c = line[i];
      if (!inQuotes && (c == ' ' || c == '\t' || c == '\r')) break;
      ++i;
      if (c == '"') {
        inQuotes = !inQuotes;
        t.quoted = true;
      } else if (inQuotes && c == '\\') {
        if (i >= line.size()) break;
        const char e = line[i++];
        switch (e) {
          case 'n':
            t.text += '\n';
            break;
          case 't':
            t.text += '\t';
            break;
          case 'x': {
            const int hi = i < line.size() ? hexDigit(line[i]) : -1;
            const int lo = i + 1 < line.size() ? hexDigit(line[i + 1]) : -1;
            if (hi < 0 || lo < 0) {
              why = "\\x needs two hex digits";
              return false;
            }
            t.text += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
          }
          default:
            t.text += e;
            break;
        }
      } else {
        t.text += c;
      }
    }
    if (inQuotes) {
      why = "unterminated quote";
      return false;
    }
    tokens.push_back(std::move(t));
  }
  return true;
}

// An integer in decimal, with an optional minus sign, or in 0x hex.
bool parseInteger(std::string_view s, long long &value) {
  bool negative = false;
  if (!s.empty() && s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty() || s.size() > 20) return false;
  unsigned long long magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  if (magnitude > (1ull << 33)) return false;  // far beyond any attribute
  value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  return true;
}

bool parseId(std::string_view s, uint16_t &id) {
  long long v = 0;
  if (!parseInteger(s, v) || v < 0 || v > 0xFFFF) return false;
  id = static_cast<uint16_t>(v);
  return true;
}

std::string idText(uint16_t id) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04x", id);
  return buf;
}

// The raised alarms of a table, each after a space.
std::string alarmList(const MibAlarmTable &table) {
  std::string raised;
  for (unsigned n = 0; n <= MIB_ALARM_NUMBER_MAX; ++n) {
    if ((table.alarmBitmap[n / 8] & (0x80u >> (n % 8))) == 0) continue;
    raised += ' ';
    raised += std::to_string(n);
  }
  return raised;
}

// An attribute that holds a secret (a Wi-Fi key): its value is never shown,
// neither in a result nor in an echoed command.
constexpr const char *kSecretMask = "********";

bool isSecret(std::string_view attrName) {
  for (size_t i = 0; i + 3 <= attrName.size(); ++i)
    if ((attrName[i] | 0x20) == 'k' && (attrName[i + 1] | 0x20) == 'e' &&
        (attrName[i + 2] | 0x20) == 'y')
      return true;
  return false;
}

// The line with the value of each secret NAME=VALUE word replaced by the
// mask; words are found as the tokenizer finds them.
std::string maskedLine(std::string_view line) {
  std::string shown;
  size_t i = 0;
  while (i < line.size()) {
    const size_t start = i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    shown.append(line.substr(start, i - start));
    if (i >= line.size()) break;
    if (line[i] == '#') {
      shown.append(line.substr(i));
      break;
    }
    const size_t word = i;
    bool inQuotes = false;
    while (i < line.size()) {
      const char c = line[i];
      if (!inQuotes && (c == ' ' || c == '\t' || c == '\r')) break;
      ++i;
      if (c == '"')
        inQuotes = !inQuotes;
      else if (inQuotes && c == '\\' && i < line.size())
        ++i;
    }
    const std::string_view w = line.substr(word, i - word);
    const size_t eq = w.find('=');
    if (eq != std::string_view::npos && isSecret(w.substr(0, eq))) {
      shown.append(w.substr(0, eq + 1));
      shown.append(kSecretMask);
    } else {
      shown.append(w);
    }
  }
  return shown;
}

class Session {
 public:
  explicit Session(FILE *out) : out_(out) {}
  int run(std::string_view line);

 private:
  using Args = std::vector<Token>;

  int fail(const std::string &why) {
    std::fprintf(out_, "error: %s\n", why.c_str());
    return 1;
  }
  bool need(const Args &a, size_t least, const char *usage, std::string &why) {
    if (a.size() >= least) return true;
    why = std::string("usage: ") + usage;
    return false;
  }
  int noInstance(const TableView &t, uint16_t id) {
    return fail("no instance " + idText(id) + " of " + t.name);
  }
  // A command on an instance that the driver or the framework turned down
  // with result rc: "VERB TABLE ID: WHAT (rc)".
  int refused(const char *verb, const TableView &t, uint16_t id, const char *what, int rc) {
    return fail(std::string(verb) + " " + t.name + " " + idText(id) + ": " + what + " (" +
                std::to_string(rc) + ")");
  }

  int tables();
  int attrs(const Args &a);
  int instances(const Args &a);
  int create(const Args &a);
  int remove(const Args &a);
  int set(const Args &a, bool viaDriver);
  int get(const Args &a);
  int dump(const Args &a);
  int alarm(const Args &a);
  int alarms(const Args &a);
  int suppress(const Args &a);
  int loglevel(const Args &a);
  int help();

  // Looks up args[1] (table) and args[2] (instance id).
  bool target(const Args &a, TableView &t, uint16_t &id, std::string &why) const;
  int attrNumber(const TableView &t, const std::string &name) const;
  // Parses NAME=VALUE pairs from a[first] on into row; collects the set.
  bool applyValues(const TableView &t, const Args &a, size_t first, bool writableOnly, Row &row,
                   MIB_ATTRS_SET &attrSet, std::string &why) const;
  bool parseValue(const TableView &t, uint32_t n, const Token &value, uint8_t *field,
                  std::string &why) const;
  std::string valueText(const TableView &t, uint32_t n, const Row &row) const;
  std::string setText(const TableView &t, MIB_ATTRS_SET s) const;
  // After an accepted create or set: the attribute value change report.
  void report(const TableView &t, uint16_t id, Row &oldRow, Row &newRow, MIB_OPERA_TYPE op);

  FILE *out_;
};

int Session::run(std::string_view line) {
  if (line.size() > OMCI_HOST_LINE_MAX) return fail("line longer than 4096 bytes");
  Args a;
  std::string why;
  if (!tokenize(line, a, why)) return fail(why);
  if (a.empty()) return 0;
  const std::string &verb = a[0].text;
  if (verb == "tables") return tables();
  if (verb == "attrs") return attrs(a);
  if (verb == "instances") return instances(a);
  if (verb == "create") return create(a);
  if (verb == "delete") return remove(a);
  if (verb == "set") return set(a, true);
  if (verb == "store") return set(a, false);
  if (verb == "get") return get(a);
  if (verb == "dump") return dump(a);
  if (verb == "alarm") return alarm(a);
  if (verb == "alarms") return alarms(a);
  if (verb == "suppress") return suppress(a);
  if (verb == "loglevel") return loglevel(a);
  if (verb == "help") return help();
  if (verb == "quit" || verb == "exit") return 2;
  return fail("unknown command '" + verb + "' (try help)");
}

bool Session::target(const Args &a, TableView &t, uint16_t &id, std::string &why) const {
  auto found = Framework::instance().tableNamed(a[1].text);
  if (!found) {
    why = "unknown table '" + a[1].text + "'";
    return false;
  }
  t = std::move(*found);
  if (!parseId(a[2].text, id)) {
    why = "bad entity id '" + a[2].text + "' (0 to 0xffff)";
    return false;
  }
  return true;
}

int Session::attrNumber(const TableView &t, const std::string &name) const {
  for (uint32_t n = 1; n <= t.info->attrCount; ++n)
    if (name == t.info->attrs[n - 1].attrName) return static_cast<int>(n);
  return 0;
}

bool Session::parseValue(const TableView &t, uint32_t n, const Token &value, uint8_t *field,
                         std::string &why) const {
  const MibAttrInfo &a = t.info->attrs[n - 1];
  const AttrPlace &p = t.places[n - 1];
  const std::string_view v = value.text;
  if (a.dataType == MIB_ATTR_TYPE_STR) {
    std::string bytes;
    if (!value.quoted && v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
      if (v.size() % 2 != 0) {
        why = std::string(a.attrName) + ": hex bytes come in pairs";
        return false;
      }
      for (size_t i = 2; i < v.size(); i += 2) {
        const int hi = hexDigit(v[i]), lo = hexDigit(v[i + 1]);
        if (hi < 0 || lo < 0) {
          why = std::string(a.attrName) + ": bad hex byte";
          return false;
        }
        bytes += static_cast<char>(hi * 16 + lo);
      }
    } else {
      bytes = value.text;
    }
    if (bytes.size() > a.length) {
      why = std::string(a.attrName) + ": " + std::to_string(bytes.size()) + " bytes, at most " +
            std::to_string(a.length);
      return false;
    }
    std::memset(field, 0, p.size);
    std::memcpy(field, bytes.data(), bytes.size());
    return true;
  }
  long long x = 0;
  const unsigned bits = p.size * 8;
  const long long lowest = -(1ll << (bits - 1)), highest = (1ll << bits) - 1;
  if (!parseInteger(v, x) || x < lowest || x > highest) {
    why = std::string(a.attrName) + ": '" + value.text + "' is not a " + std::to_string(bits) +
          "-bit value";
    return false;
  }
  const auto u = static_cast<unsigned long long>(x);
  if (p.size == 1) {
    const auto b = static_cast<uint8_t>(u);
    std::memcpy(field, &b, 1);
  } else if (p.size == 2) {
    const auto w = static_cast<uint16_t>(u);
    std::memcpy(field, &w, 2);
  } else {
    const auto d = static_cast<uint32_t>(u);
    std::memcpy(field, &d, 4);
  }
  return true;
}

bool Session::applyValues(const TableView &t, const Args &a, size_t first, bool writableOnly,
                          Row &row, MIB_ATTRS_SET &attrSet, std::string &why) const {
  for (size_t i = first; i < a.size(); ++i) {
    const std::string &word = a[i].text;
    const size_t eq = word.find('=');
    if (eq == std::string::npos) {
      why = "'" + word + "' is not NAME=VALUE";
      return false;
    }
    const std::string name = word.substr(0, eq);
    const int n = attrNumber(t, name);
    if (n == 0) {
      why = "table " + t.name + " has no attribute '" + name + "'";
      return false;
    }
    if (n == 1) {
      why = "EntityID is the instance's key and cannot be written";
      return false;
    }
    if (writableOnly && t.info->attrs[n - 1].access != MIB_ATTR_READ_WRITE) {
      why = name + " is read-only";
      return false;
    }
    Token value{word.substr(eq + 1), a[i].quoted};
    if (!parseValue(t, static_cast<uint32_t>(n), value, row.data() + t.places[n - 1].offset, why))
      return false;
    attrSet |= 1u << (n - 1);
  }
  return true;
}

std::string Session::valueText(const TableView &t, uint32_t n, const Row &row) const {
  const MibAttrInfo &a = t.info->attrs[n - 1];
  const AttrPlace &p = t.places[n - 1];
  const uint8_t *f = row.data() + p.offset;
  char buf[64];
  if (isSecret(a.attrName)) return kSecretMask;
  if (a.dataType == MIB_ATTR_TYPE_STR) {
    std::string s;
    if (a.displayFormat == MIB_ATTR_DSP_HEX) {
      s = "0x";
      for (uint32_t i = 0; i < a.length; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", f[i]);
        s += buf;
      }
      return s;
    }
    s = "\"";
    for (uint32_t i = 0; i < a.length && f[i] != 0; ++i) {
      const auto c = static_cast<char>(f[i]);
      if (c == '"' || c == '\\') {
        s += '\\';
        s += c;
      } else if (f[i] < 0x20 || f[i] >= 0x7F) {
        std::snprintf(buf, sizeof buf, "\\x%02x", f[i]);
        s += buf;
      } else {
        s += c;
      }
    }
    return s + "\"";
  }
  uint32_t u = 0;
  if (p.size == 1) {
    u = f[0];
  } else if (p.size == 2) {
    uint16_t w;
    std::memcpy(&w, f, 2);
    u = w;
  } else {
    std::memcpy(&u, f, 4);
  }
  if (a.displayFormat == MIB_ATTR_DSP_HEX)
    std::snprintf(buf, sizeof buf, "0x%0*x", static_cast<int>(p.size * 2), u);
  else if (p.size == 4)
    std::snprintf(buf, sizeof buf, "%d", static_cast<int32_t>(u));  // as the plug-ins' dumps
  else
    std::snprintf(buf, sizeof buf, "%u", u);
  return buf;
}

std::string Session::setText(const TableView &t, MIB_ATTRS_SET s) const {
  std::string text;
  for (uint32_t n = 1; n <= t.info->attrCount; ++n)
    if ((s >> (n - 1)) & 1u) {
      if (!text.empty()) text += ' ';
      text += t.info->attrs[n - 1].attrName;
    }
  return text;
}

void Session::report(const TableView &t, uint16_t id, Row &oldRow, Row &newRow, MIB_OPERA_TYPE op) {
  // Attributes whose change the daemon reports unasked (attrOptionB 1).
  MIB_ATTRS_SET changed = 0;
  for (uint32_t n = 2; n <= t.info->attrCount; ++n) {
    const AttrPlace &p = t.places[n - 1];
    if (t.info->attrs[n - 1].attrOptionB == 1 &&
        std::memcmp(oldRow.data() + p.offset, newRow.data() + p.offset, p.size) != 0)
      changed |= 1u << (n - 1);
  }
  if (t.callback != nullptr) {
    const int rc = t.callback(t.index, oldRow.data(), newRow.data(), &changed, op);
    if (rc != 0)
      std::fprintf(out_, "callback %s %s: result %d\n", t.name.c_str(), idText(id).c_str(), rc);
  }
  if (changed != 0)
    std::fprintf(out_, "avc %s %s %s\n", t.name.c_str(), idText(id).c_str(),
                 setText(t, changed).c_str());
}

int Session::tables() {
  for (const TableView &t : Framework::instance().tables())
    std::fprintf(out_, "table %u %s class 0x%04x attrs %u row %u instances %zu\n", t.index,
                 t.name.c_str(), t.info->classId, t.info->attrCount, t.info->rowSize,
                 Framework::instance().instances(t.index).size());
  return 0;
}

int Session::attrs(const Args &a) {
  if (a.size() != 2) return fail("usage: attrs TABLE");
  auto t = Framework::instance().tableNamed(a[1].text);
  if (!t) return fail("unknown table '" + a[1].text + "'");
  static const char *const kTypes[] = {"u8", "u16", "u32", "?", "text"};
  static const char *const kShows[] = {"text", "dec", "hex"};
  for (uint32_t n = 1; n <= t->info->attrCount; ++n) {
    const MibAttrInfo &x = t->info->attrs[n - 1];
    std::fprintf(out_, "attr %u %s %s%s%s %s %s offset %u\n", n, x.attrName, kTypes[x.dataType],
                 x.dataType == MIB_ATTR_TYPE_STR ? "/" : "",
                 x.dataType == MIB_ATTR_TYPE_STR ? std::to_string(x.length).c_str() : "",
                 kShows[x.displayFormat], x.access == MIB_ATTR_READ_WRITE ? "rw" : "r",
                 t->places[n - 1].offset);
  }
  return 0;
}

int Session::instances(const Args &a) {
  if (a.size() != 2) return fail("usage: instances TABLE");
  auto t = Framework::instance().tableNamed(a[1].text);
  if (!t) return fail("unknown table '" + a[1].text + "'");
  std::string ids;
  for (uint16_t id : Framework::instance().instances(t->index)) {
    ids += ' ';
    ids += idText(id);
  }
  std::fprintf(out_, "instances %s:%s\n", t->name.c_str(), ids.empty() ? " none" : ids.c_str());
  return 0;
}

int Session::create(const Args &a) {
  std::string why;
  TableView t;
  uint16_t id = 0;
  if (!need(a, 3, "create TABLE ID [NAME=VALUE...]", why) || !target(a, t, id, why))
    return fail(why);
  if (Framework::instance().row(t.index, id)) return fail(t.name + " " + idText(id) + " exists");
  const auto *defaults = static_cast<const uint8_t *>(t.info->defaultRow);
  Row newRow(defaults, defaults + t.info->rowSize);
  std::memcpy(newRow.data() + t.places[0].offset, &id, sizeof id);
  MIB_ATTRS_SET attrSet = 0;
  if (!applyValues(t, a, 3, true, newRow, attrSet, why)) return fail(why);
  Row oldRow(defaults, defaults + t.info->rowSize);
  std::memcpy(oldRow.data() + t.places[0].offset, &id, sizeof id);
  const int rc = t.oper->drvCfg(oldRow.data(), newRow.data(), MIB_ADD, attrSet);
  if (rc != 0) return refused("create", t, id, "driver refused", rc);
  const int stored = Framework::instance().insertRow(t.index, id, newRow);
  if (stored != MIB_OK) return refused("create", t, id, "cannot store", stored);
  std::fprintf(out_, "created %s %s\n", t.name.c_str(), idText(id).c_str());
  report(t, id, oldRow, newRow, MIB_ADD);
  return 0;
}

int Session::remove(const Args &a) {
  std::string why;
  TableView t;
  uint16_t id = 0;
  if (a.size() != 3) return fail("usage: delete TABLE ID");
  if (!target(a, t, id, why)) return fail(why);
  auto oldRow = Framework::instance().row(t.index, id);
  if (!oldRow) return noInstance(t, id);
  Row newRow = *oldRow;  // the driver finds the entity id in either row
  const int rc = t.oper->drvCfg(oldRow->data(), newRow.data(), MIB_DEL, 0);
  if (rc != 0) return refused("delete", t, id, "driver refused", rc);
  (void)Framework::instance().eraseRow(t.index, id);
  std::fprintf(out_, "deleted %s %s\n", t.name.c_str(), idText(id).c_str());
  return 0;
}

int Session::set(const Args &a, bool viaDriver) {
  std::string why;
  TableView t;
  uint16_t id = 0;
  const char *usage = viaDriver ? "set TABLE ID NAME=VALUE..." : "store TABLE ID NAME=VALUE...";
  if (!need(a, 4, usage, why) || !target(a, t, id, why)) return fail(why);
  auto oldRow = Framework::instance().row(t.index, id);
  if (!oldRow) return noInstance(t, id);
  Row newRow = *oldRow;
  MIB_ATTRS_SET attrSet = 0;
  if (!applyValues(t, a, 3, viaDriver, newRow, attrSet, why)) return fail(why);
  if (viaDriver) {
    const int rc = t.oper->drvCfg(oldRow->data(), newRow.data(), MIB_SET, attrSet);
    if (rc != 0) return refused("set", t, id, "driver refused", rc);
  }
  if (Framework::instance().storeRow(t.index, id, newRow) != MIB_OK) return noInstance(t, id);
  std::fprintf(out_, "%s %s %s %s\n", viaDriver ? "set" : "stored", t.name.c_str(),
               idText(id).c_str(), setText(t, attrSet).c_str());
  if (viaDriver) report(t, id, *oldRow, newRow, MIB_SET);
  return 0;
}

int Session::get(const Args &a) {
  std::string why;
  TableView t;
  uint16_t id = 0;
  if (!need(a, 3, "get TABLE ID [NAME...]", why) || !target(a, t, id, why)) return fail(why);
  auto stored = Framework::instance().row(t.index, id);
  if (!stored) return noInstance(t, id);
  MIB_ATTRS_SET attrSet = 0;
  for (size_t i = 3; i < a.size(); ++i) {
    const int n = attrNumber(t, a[i].text);
    if (n == 0) return fail("table " + t.name + " has no attribute '" + a[i].text + "'");
    attrSet |= 1u << (n - 1);
  }
  if (a.size() == 3)
    for (uint32_t n = 2; n <= t.info->attrCount; ++n) attrSet |= 1u << (n - 1);
  Row oldRow = *stored, newRow = *stored;
  const int rc = t.oper->drvCfg(oldRow.data(), newRow.data(), MIB_GET, attrSet);
  if (rc != 0) return refused("get", t, id, "driver refused", rc);
  // A driver refreshes an attribute either in the reported row or in the
  // stored one (MIB_Set): take each from where it changed.
  Row reported = Framework::instance().row(t.index, id).value_or(*stored);
  for (uint32_t n = 1; n <= t.info->attrCount; ++n) {
    const AttrPlace &p = t.places[n - 1];
    if (((attrSet >> (n - 1)) & 1u) &&
        std::memcmp(newRow.data() + p.offset, stored->data() + p.offset, p.size) != 0)
      std::memcpy(reported.data() + p.offset, newRow.data() + p.offset, p.size);
  }
  (void)Framework::instance().storeRow(t.index, id, reported);
  for (uint32_t n = 1; n <= t.info->attrCount; ++n)
    if ((attrSet >> (n - 1)) & 1u)
      std::fprintf(out_, "%s %s %s=%s\n", t.name.c_str(), idText(id).c_str(),
                   t.info->attrs[n - 1].attrName, valueText(t, n, reported).c_str());
  return 0;
}

int Session::dump(const Args &a) {
  std::string why;
  TableView t;
  uint16_t id = 0;
  if (a.size() != 3) return fail("usage: dump TABLE ID");
  if (!target(a, t, id, why)) return fail(why);
  if (t.oper->dumpMib == nullptr) return fail("table " + t.name + " has no dump");
  auto row = Framework::instance().row(t.index, id);
  if (!row) return noInstance(t, id);
  std::fflush(out_);
  const int rc = t.oper->dumpMib(row->data());
  std::fflush(stdout);
  return rc == 0 ? 0 : fail("dump " + t.name + ": result " + std::to_string(rc));
}

int Session::alarm(const Args &a) {
  std::string why;
  TableView t;
  uint16_t id = 0;
  if (a.size() != 5) return fail("usage: alarm TABLE ID NUMBER on|off");
  if (!target(a, t, id, why)) return fail(why);
  if (t.oper->alarmHandler == nullptr) return fail("table " + t.name + " has no alarm handler");
  long long number = 0;
  if (!parseInteger(a[3].text, number) || number < 0 || number > MIB_ALARM_NUMBER_MAX)
    return fail("bad alarm number '" + a[3].text + "' (0 to 223)");
  if (a[4].text != "on" && a[4].text != "off") return fail("alarm state is on or off");
  MibAlarmEvent event{};
  event.alarm = static_cast<uint16_t>(number | (a[4].text == "on" ? MIB_ALARM_RAISED : 0));
  event.instanceId = id;
  uint16_t instance = 0;
  uint32_t notify = 0;
  std::fflush(out_);
  const int rc = t.oper->alarmHandler(t.index, event, &instance, &notify);
  std::fflush(stdout);
  std::fprintf(out_, "alarm %s %s %lld %s: result %d instance %s notify %u\n", t.name.c_str(),
               idText(id).c_str(), number, a[4].text.c_str(), rc, idText(instance).c_str(), notify);
  if (rc == 0 && notify != 0) {
    MibAlarmTable table{};
    if (Framework::instance().alarmGet(t.index, instance, &table) == MIB_OK) {
      const std::string raised = alarmList(table);
      std::fprintf(out_, "alarm notification %s %s:%s\n", t.name.c_str(), idText(instance).c_str(),
                   raised.empty() ? " none" : raised.c_str());
    }
  }
  return rc == 0 ? 0 : 1;
}

int Session::alarms(const Args &a) {
  std::string why;
  TableView t;
  uint16_t id = 0;
  if (a.size() != 3) return fail("usage: alarms TABLE ID");
  if (!target(a, t, id, why)) return fail(why);
  MibAlarmTable table{};
  if (Framework::instance().alarmGet(t.index, id, &table) != MIB_OK)
    return fail("no alarm table for " + t.name + " " + idText(id));
  const std::string raised = alarmList(table);
  std::fprintf(out_, "alarms %s %s:%s\n", t.name.c_str(), idText(id).c_str(),
               raised.empty() ? " none" : raised.c_str());
  return 0;
}

int Session::suppress(const Args &a) {
  if (a.size() != 2 || (a[1].text != "on" && a[1].text != "off"))
    return fail("usage: suppress on|off");
  Framework::instance().suppress(a[1].text == "on");
  std::fprintf(out_, "notifications %s\n", a[1].text == "on" ? "suppressed" : "allowed");
  return 0;
}

int Session::loglevel(const Args &a) {
  // The level lives in libomci_gos, which the daemon loads for every process-wide reader.
  auto *level = static_cast<int32_t *>(dlsym(RTLD_DEFAULT, "gLogLevel"));
  if (level == nullptr) return fail("gLogLevel not found: libomci_gos is not loaded");
  if (a.size() > 2) return fail("usage: loglevel [N]");
  if (a.size() == 2) {
    long long v = 0;
    if (!parseInteger(a[1].text, v) || v < INT32_MIN || v > INT32_MAX)
      return fail("bad log level '" + a[1].text + "'");
    *level = static_cast<int32_t>(v);
  }
  std::fprintf(out_, "loglevel %d\n", *level);
  return 0;
}

int Session::help() {
  std::fputs(
      "tables | attrs TABLE | instances TABLE\n"
      "create TABLE ID [NAME=VALUE...] | delete TABLE ID\n"
      "set TABLE ID NAME=VALUE... | get TABLE ID [NAME...] | store TABLE ID NAME=VALUE...\n"
      "dump TABLE ID | alarm TABLE ID NUMBER on|off | alarms TABLE ID\n"
      "suppress on|off | loglevel [N] | quit\n",
      out_);
  return 0;
}

}  // namespace
}  // namespace omci

extern "C" {

OMCI_PUBLIC int omci_host_exec(FILE *out, const char *line) {
  if (out == nullptr || line == nullptr) return 1;
  try {
    return omci::Session(out).run(line);
  } catch (const std::exception &e) {
    std::fprintf(out, "error: %s\n", e.what());
    return 1;
  }
}

OMCI_PUBLIC void omci_host_reset(void) { omci::Framework::instance().reset(); }

OMCI_PUBLIC char *omci_host_shown_line(const char *line) {
  if (line == nullptr) return nullptr;
  try {
    return strdup(omci::maskedLine(line).c_str());
  } catch (const std::exception &) {
    return nullptr;
  }
}

}  // extern "C"
