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

#include "daemon.h"
#include "describe.h"
#include "framework.h"
#include "gw_export.h"
#include "omci_host.h"
#include "words.h"

namespace omci {
namespace {

// Parses one command line and dispatches it on the first word. Each handler prints its result
// lines on out_ and returns 0, or returns 1 after an error. run returns 2 for quit or exit. A
// Session holds nothing but the output stream, so omci_host_exec builds a fresh one per line.
class Session {
 public:
  explicit Session(FILE *out) : out_(out) {}
  int run(std::string_view line);

 private:
  using Args = std::vector<Token>;

  // Prints one "error: WHY" line and returns 1, which handlers pass straight back through run.
  int fail(const std::string &why) {
    std::fprintf(out_, "error: %s\n", why.c_str());
    return 1;
  }
  // Checks only a minimum word count, since optional NAME=VALUE or NAME words may follow. When too
  // few are given, it fills why with the usage text.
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
  int counters();
  int help();

  // Looks up args[1] (table) and args[2] (instance id).
  bool target(const Args &a, TableView &t, uint16_t &id, std::string &why) const;
  // After an accepted create or set: the change report the daemon made.
  void report(const TableView &t, uint16_t id, const daemon::Outcome &o);

  FILE *out_;
};

int Session::run(std::string_view line) {
  // The length is checked before tokenizing, so an overlong line is refused as a whole. tokenize
  // separately caps the number of words.
  if (line.size() > OMCI_HOST_LINE_MAX) return fail("line longer than 4096 bytes");
  Args a;
  std::string why;
  if (!tokenize(line, a, why)) return fail(why);
  // A blank or comment-only line yields no tokens and succeeds without output.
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
  if (verb == "counters") return counters();
  if (verb == "help") return help();
  // 2 is neither success nor failure; it tells the caller to stop feeding lines.
  if (verb == "quit" || verb == "exit") return 2;
  return fail("unknown command '" + verb + "' (try help)");
}

// Callers must first ensure at least three words. The table is resolved before the id, so an
// unknown table is reported ahead of a bad id.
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
  // These are indexed directly by the attribute's dataType and displayFormat. Type index 3 has no
  // name here and prints as "?".
  static const char *const kTypes[] = {"u8", "u16", "u32", "?", "text"};
  static const char *const kShows[] = {"text", "dec", "hex"};
  for (uint32_t n = 1; n <= t->info->attrCount; ++n) {
    const MibAttrInfo &x = t->info->attrs[n - 1];
    // Text attributes also show their maximum length, e.g. "text/32". offset is the field's
    // position inside the row buffer.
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
  // An instance-less table still gets a line, with " none" in place of ids.
  std::fprintf(out_, "instances %s:%s\n", t->name.c_str(), ids.empty() ? " none" : ids.c_str());
  return 0;
}

// A failed callback is printed as an informational line after the success line, not through fail.
// o.changed is the attribute set the daemon reported as changed, printed as an avc line.
void Session::report(const TableView &t, uint16_t id, const daemon::Outcome &o) {
  if (o.callbackFailed)
    std::fprintf(out_, "callback %s %s: result %d\n", t.name.c_str(), idText(id).c_str(),
                 o.callbackRc);
  if (o.changed != 0)
    std::fprintf(out_, "avc %s %s %s\n", t.name.c_str(), idText(id).c_str(),
                 setText(t, o.changed).c_str());
}

int Session::create(const Args &a) {
  std::string why;
  TableView t;
  uint16_t id = 0;
  if (!need(a, 3, "create TABLE ID [NAME=VALUE...]", why) || !target(a, t, id, why))
    return fail(why);
  // This fails early; daemon::create checks existence again and can still answer kExists.
  if (Framework::instance().row(t.index, id)) return fail(t.name + " " + idText(id) + " exists");
  // The row starts from the daemon's default for this id, so unnamed attributes keep defaults.
  // writableOnly is true, so read-only attributes cannot be given at create.
  Row newRow = daemon::defaultRow(t, id);
  MIB_ATTRS_SET attrSet = 0;
  if (!applyValues(t, a, 3, true, newRow, attrSet, why)) return fail(why);
  // The step tells how far the create got: refused by the driver, or accepted but not stored. Any
  // other step is printed as created.
  const daemon::Outcome o = daemon::create(t, id, newRow, attrSet);
  if (o.step == daemon::Step::kExists) return fail(t.name + " " + idText(id) + " exists");
  if (o.step == daemon::Step::kRefused) return refused("create", t, id, "driver refused", o.rc);
  if (o.step == daemon::Step::kNotStored) return refused("create", t, id, "cannot store", o.rc);
  std::fprintf(out_, "created %s %s\n", t.name.c_str(), idText(id).c_str());
  report(t, id, o);
  return 0;
}

int Session::remove(const Args &a) {
  std::string why;
  TableView t;
  uint16_t id = 0;
  if (a.size() != 3) return fail("usage: delete TABLE ID");
  if (!target(a, t, id, why)) return fail(why);
  // Unlike create, the existence check is left entirely to the daemon, which answers kNoInstance.
  const daemon::Outcome o = daemon::remove(t, id);
  if (o.step == daemon::Step::kNoInstance) return noInstance(t, id);
  if (o.step == daemon::Step::kRefused) return refused("delete", t, id, "driver refused", o.rc);
  std::fprintf(out_, "deleted %s %s\n", t.name.c_str(), idText(id).c_str());
  return 0;
}

// set runs the driver configuration through daemon::set. store writes the row straight into the
// framework with no driver call, and passes writableOnly false so read-only attributes may be
// written.
int Session::set(const Args &a, bool viaDriver) {
  std::string why;
  TableView t;
  uint16_t id = 0;
  const char *usage = viaDriver ? "set TABLE ID NAME=VALUE..." : "store TABLE ID NAME=VALUE...";
  if (!need(a, 4, usage, why) || !target(a, t, id, why)) return fail(why);
  auto oldRow = Framework::instance().row(t.index, id);
  if (!oldRow) return noInstance(t, id);
  // The new row is a copy of the stored one, so unnamed attributes keep their values. attrSet
  // records only the named ones.
  Row newRow = *oldRow;
  MIB_ATTRS_SET attrSet = 0;
  if (!applyValues(t, a, 3, viaDriver, newRow, attrSet, why)) return fail(why);
  daemon::Outcome o;
  if (viaDriver) {
    o = daemon::set(t, id, *oldRow, newRow, attrSet);
    if (o.step == daemon::Step::kRefused) return refused("set", t, id, "driver refused", o.rc);
    // Any step other than kDone or kRefused is reported as the instance being gone.
    if (o.step != daemon::Step::kDone) return noInstance(t, id);
  } else if (Framework::instance().storeRow(t.index, id, newRow) != MIB_OK) {
    return noInstance(t, id);
  }
  std::fprintf(out_, "%s %s %s %s\n", viaDriver ? "set" : "stored", t.name.c_str(),
               idText(id).c_str(), setText(t, attrSet).c_str());
  // store never goes through the daemon, so it has no change report to print.
  if (viaDriver) report(t, id, o);
  return 0;
}

int Session::get(const Args &a) {
  std::string why;
  TableView t;
  uint16_t id = 0;
  if (!need(a, 3, "get TABLE ID [NAME...]", why) || !target(a, t, id, why)) return fail(why);
  if (!Framework::instance().row(t.index, id)) return noInstance(t, id);
  MIB_ATTRS_SET attrSet = 0;
  for (size_t i = 3; i < a.size(); ++i) {
    const int n = attrNumber(t, a[i].text);
    if (n == 0) return fail("table " + t.name + " has no attribute '" + a[i].text + "'");
    attrSet |= setBit(static_cast<uint32_t>(n));
  }
  // With no names given, every attribute from 2 on is requested, skipping the entity id. E.g. a
  // table of 5 attributes asks for bits 2 to 5.
  if (a.size() == 3)
    for (uint32_t n = 2; n <= t.info->attrCount; ++n) attrSet |= setBit(n);
  Row reported;
  // reported receives the row the daemon returns, and the values printed come from it rather than
  // from the stored row.
  const daemon::Outcome o = daemon::get(t, id, attrSet, reported);
  if (o.step == daemon::Step::kNoInstance) return noInstance(t, id);
  if (o.step == daemon::Step::kRefused) return refused("get", t, id, "driver refused", o.rc);
  // Output follows attribute order, not the order names were given. A name given twice is one bit,
  // so it prints once.
  for (uint32_t n = 1; n <= t.info->attrCount; ++n)
    if (attrSet & setBit(n))
      std::fprintf(out_, "%s %s %s=%s\n", t.name.c_str(), idText(id).c_str(),
                   t.info->attrs[n - 1].attrName, valueText(t, n, reported.data()).c_str());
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
  // dumpMib writes on stdout itself. out_ is flushed before and stdout after, so the two streams
  // stay in order when they share a destination.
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
  // parseInteger also accepts 0x hex and a sign, so the range against MIB_ALARM_NUMBER_MAX is
  // enforced here.
  if (!parseInteger(a[3].text, number) || number < 0 || number > MIB_ALARM_NUMBER_MAX)
    return fail("bad alarm number '" + a[3].text + "' (0 to 223)");
  if (a[4].text != "on" && a[4].text != "off") return fail("alarm state is on or off");
  // The flushing around the handler matches dump, keeping any stdout output from the handler in
  // order with out_.
  std::fflush(out_);
  const daemon::AlarmOutcome r =
      daemon::alarm(t, id, static_cast<unsigned>(number), a[4].text == "on");
  std::fflush(stdout);
  // The result line is printed whatever rc is. r.instance is the instance the daemon reports back,
  // shown apart from the requested id.
  std::fprintf(out_, "alarm %s %s %lld %s: result %d instance %s notify %u\n", t.name.c_str(),
               idText(id).c_str(), number, a[4].text.c_str(), r.rc, idText(r.instance).c_str(),
               r.notify);
  // A notification line follows only when the daemon returned an alarm table. It lists the alarm
  // numbers set in that table's bitmap.
  if (r.haveTable) {
    const std::string raised = alarmNumbers(r.table.alarmBitmap);
    std::fprintf(out_, "alarm notification %s %s:%s\n", t.name.c_str(), idText(r.instance).c_str(),
                 raised.empty() ? " none" : raised.c_str());
  }
  // The status follows the handler's rc, but no "error:" line is printed for a nonzero rc.
  return r.rc == 0 ? 0 : 1;
}

int Session::alarms(const Args &a) {
  std::string why;
  TableView t;
  uint16_t id = 0;
  if (a.size() != 3) return fail("usage: alarms TABLE ID");
  if (!target(a, t, id, why)) return fail(why);
  MibAlarmTable table{};
  // Reads the alarm table the framework holds, without calling any handler.
  if (Framework::instance().alarmGet(t.index, id, &table) != MIB_OK)
    return fail("no alarm table for " + t.name + " " + idText(id));
  const std::string raised = alarmNumbers(table.alarmBitmap);
  std::fprintf(out_, "alarms %s %s:%s\n", t.name.c_str(), idText(id).c_str(),
               raised.empty() ? " none" : raised.c_str());
  return 0;
}

int Session::suppress(const Args &a) {
  if (a.size() != 2 || (a[1].text != "on" && a[1].text != "off"))
    return fail("usage: suppress on|off");
  // This changes the shared Framework instance, so the setting outlasts this Session and carries
  // over to later lines.
  Framework::instance().suppress(a[1].text == "on");
  std::fprintf(out_, "notifications %s\n", a[1].text == "on" ? "suppressed" : "allowed");
  return 0;
}

int Session::loglevel(const Args &a) {
  // The level lives in libomci_gos, which the daemon loads for every process-wide reader.
  auto *level = static_cast<int32_t *>(dlsym(RTLD_DEFAULT, "gLogLevel"));
  if (level == nullptr) return fail("gLogLevel not found: libomci_gos is not loaded");
  // The lookup comes before the argument check, so without the library even a bare loglevel fails.
  if (a.size() > 2) return fail("usage: loglevel [N]");
  if (a.size() == 2) {
    long long v = 0;
    // Anything outside int32 is refused; negative levels are accepted.
    if (!parseInteger(a[1].text, v) || v < INT32_MIN || v > INT32_MAX)
      return fail("bad log level '" + a[1].text + "'");
    *level = static_cast<int32_t>(v);
  }
  // Prints the level now in effect, which is the new one when N was given.
  std::fprintf(out_, "loglevel %d\n", *level);
  return 0;
}

int Session::counters() {
  omci_host_onu_counts c{};
  // A nonzero result means there is no OMCI channel to count, and nothing from c is printed.
  if (omci_host_onu_counters(&c) != 0) return fail("no OMCI channel");
  std::fprintf(
      out_,
      "omci received %llu answered %llu repeated %llu dropped: length %llu device %llu "
      "trailer %llu no-key %llu not-request %llu; notifications %llu (%llu lost)\n",
      static_cast<unsigned long long>(c.received), static_cast<unsigned long long>(c.answered),
      static_cast<unsigned long long>(c.repeated), static_cast<unsigned long long>(c.badLength),
      static_cast<unsigned long long>(c.badDevice), static_cast<unsigned long long>(c.badTrailer),
      static_cast<unsigned long long>(c.noKey), static_cast<unsigned long long>(c.notRequest),
      static_cast<unsigned long long>(c.notices),
      static_cast<unsigned long long>(c.noticesDropped));
  return 0;
}

int Session::help() {
  std::fputs(
      "tables | attrs TABLE | instances TABLE\n"
      "create TABLE ID [NAME=VALUE...] | delete TABLE ID\n"
      "set TABLE ID NAME=VALUE... | get TABLE ID [NAME...] | store TABLE ID NAME=VALUE...\n"
      "dump TABLE ID | alarm TABLE ID NUMBER on|off | alarms TABLE ID\n"
      "suppress on|off | loglevel [N] | counters | quit\n",
      out_);
  return 0;
}

}  // namespace
}  // namespace omci

extern "C" {

// This is the C entry point. Any std::exception thrown while handling the line, such as bad_alloc
// from string building, becomes an error line with status 1 instead of crossing the C boundary.
GW_EXPORT int omci_host_exec(FILE *out, const char *line) {
  if (out == nullptr || line == nullptr) return 1;
  try {
    return omci::Session(out).run(line);
  } catch (const std::exception &e) {
    std::fprintf(out, "error: %s\n", e.what());
    return 1;
  }
}

// Resets the shared Framework instance that every Session reads and writes.
GW_EXPORT void omci_host_reset(void) { omci::Framework::instance().reset(); }

// Returns a strdup'd copy of the line with secret values masked; the caller frees it. It returns
// null for a null line or when masking throws.
GW_EXPORT char *omci_host_shown_line(const char *line) {
  if (line == nullptr) return nullptr;
  try {
    return strdup(omci::maskedLine(line).c_str());
  } catch (const std::exception &) {
    return nullptr;
  }
}

}  // extern "C"
