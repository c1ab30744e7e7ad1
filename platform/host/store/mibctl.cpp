// mibctl: reads and edits the configuration store from a shell.
//
//   mibctl get ITEM                      print an item's value
//   mibctl set ITEM VALUE                set it
//   mibctl list                          every item: number, name, value
//   mibctl commit                        make every value durable
//   mibctl chains                        every chain: number, name, rows
//   mibctl chain CHAIN                   its rows, one a line
//   mibctl chain CHAIN show INDEX        one row, a field a line
//   mibctl chain CHAIN add [FIELD=VALUE ...]
//   mibctl chain CHAIN set INDEX FIELD VALUE
//   mibctl chain CHAIN del INDEX
//
// A secret field (a Wi-Fi key) never shows: it prints as ********, and a
// VALUE of "-" for it is read from standard input instead of the command line.
//
// ITEM and CHAIN are a name (MIB_QORBE_UUID, QORBE_UUID) or a number (1430).
// Bad input gets one line on standard error and exit status 2, and changes
// nothing.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue.h"
#include "store.h"
#include "usage.h"
#include "value_text.h"

namespace {

using namespace mib;

constexpr int kBadInput = 2;
constexpr const char *kMask = "********";

constexpr char kUsage[] =
    "usage: mibctl get ITEM | set ITEM VALUE | list | commit | chains | chain CHAIN [show INDEX"
    " | add [FIELD=VALUE...] | set INDEX FIELD VALUE | del INDEX]\n";

int usage() { gw::usageExit(kUsage, false); }

int error(const std::string &message) {
  std::fprintf(stderr, "mibctl: %s\n", message.c_str());
  return kBadInput;
}

int storeError(Store &store, const char *what) {
  return error(std::string(what) + ": " + store.lastError());
}

std::string itemText(Store &store, const Item &item, bool &ok) {
  uint8_t raw[256] = {};
  ok = store.get(item.id, raw);
  return ok ? formatValue(item.kind, item.size, raw) : std::string();
}

std::string fieldText(const Field &f, const uint8_t *row) {
  return f.secret ? kMask : formatValue(f.kind, f.size, row + f.offset);
}

bool parseIndex(std::string_view text, unsigned &index) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

int cmdGet(Store &store, std::string_view key) {
  const Item *item = findItem(key);
  if (!item) return error("unknown item '" + std::string(key) + "'");
  bool ok = false;
  std::string text = itemText(store, *item, ok);
  if (!ok) return storeError(store, "cannot read the store");
  std::printf("%s\n", text.c_str());
  return 0;
}

int cmdSet(Store &store, std::string_view key, std::string_view value) {
  const Item *item = findItem(key);
  if (!item) return error("unknown item '" + std::string(key) + "'");
  uint8_t raw[256] = {};
  std::string why = parseValue(item->kind, item->size, value, raw);
  if (!why.empty())
    return error(std::string(item->name) + " (" + kindName(item->kind) + "): " + why);
  if (!store.set(item->id, raw)) return storeError(store, "cannot write the store");
  return 0;
}

int cmdList(Store &store) {
  for (const Item &item : items()) {
    bool ok = false;
    std::string text = itemText(store, item, ok);
    if (!ok) return storeError(store, "cannot read the store");
    std::printf("%d\t%s\t%s\n", item.id, item.name, text.c_str());
  }
  return 0;
}

int cmdChains(Store &store) {
  for (const Chain &chain : chains())
    std::printf("%d\t%s\t%u\n", chain.id, chain.name, store.chainTotal(chain.id));
  return 0;
}

// A secret given as "-" is read from standard input (one line), so that it
// never shows in a process listing.
bool secretFromInput(std::string &value) {
  value.clear();
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
    if (value.size() > 4096) return false;
    value += static_cast<char>(c);
  }
  if (!value.empty() && value.back() == '\r') value.pop_back();
  return true;
}

// Applies FIELD=VALUE (or FIELD and VALUE apart) to a row image.
int applyField(const Chain &chain, std::string_view name, std::string_view value, uint8_t *row) {
  const Field *f = findField(chain, name);
  if (!f)
    return error("chain " + std::string(chain.name) + " has no field '" + std::string(name) + "'");
  std::string fromInput;
  if (f->secret && value == "-") {
    if (!secretFromInput(fromInput)) return error(std::string(f->name) + ": input line too long");
    value = fromInput;
  }
  std::string why = parseValue(f->kind, f->size, value, row + f->offset);
  if (!why.empty()) return error(std::string(f->name) + " (" + kindName(f->kind) + "): " + why);
  return 0;
}

int cmdChain(Store &store, const std::vector<std::string_view> &args) {
  const Chain *chain = findChain(args[0]);
  if (!chain) return error("unknown chain '" + std::string(args[0]) + "'");
  std::vector<uint8_t> row(chain->rowSize);
  const unsigned total = store.chainTotal(chain->id);

  if (args.size() == 1) {
    for (unsigned i = 0; i < total; ++i) {
      if (!store.chainGet(chain->id, i, row.data()))
        return storeError(store, "cannot read the store");
      std::printf("%u", i);
      for (const Field &f : chain->fields)
        if (f.kind == Kind::Text && !f.secret) {
          std::printf("\t%s", fieldText(f, row.data()).c_str());
          break;
        }
      std::printf("\n");
    }
    return 0;
  }

  std::string_view verb = args[1];
  unsigned index = 0;
  auto needRow = [&](std::string_view text) {
    if (!parseIndex(text, index) || index >= total)
      return error("no row '" + std::string(text) + "' in " + chain->name + " (" +
                   std::to_string(total) + " rows)");
    if (!store.chainGet(chain->id, index, row.data()))
      return storeError(store, "cannot read the store");
    return 0;
  };

  if (verb == "show" && args.size() == 3) {
    if (int rc = needRow(args[2])) return rc;
    for (const Field &f : chain->fields)
      std::printf("%s=%s\n", f.name, fieldText(f, row.data()).c_str());
    return 0;
  }
  if (verb == "add") {
    for (size_t i = 2; i < args.size(); ++i) {
      size_t eq = args[i].find('=');
      if (eq == std::string_view::npos)
        return error("expected FIELD=VALUE, got '" + std::string(args[i]) + "'");
      if (int rc = applyField(*chain, args[i].substr(0, eq), args[i].substr(eq + 1), row.data()))
        return rc;
    }
    if (!store.chainAdd(chain->id, row.data())) return storeError(store, "cannot add the row");
    std::printf("%u\n", total);
    return 0;
  }
  if (verb == "set" && args.size() == 5) {
    if (int rc = needRow(args[2])) return rc;
    if (int rc = applyField(*chain, args[3], args[4], row.data())) return rc;
    if (!store.chainUpdate(chain->id, index, row.data()))
      return storeError(store, "cannot write the row");
    return 0;
  }
  if (verb == "del" && args.size() == 3) {
    if (int rc = needRow(args[2])) return rc;
    if (!store.chainDelete(chain->id, index)) return storeError(store, "cannot delete the row");
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  if (args.size() == 1 && gw::isHelp(args[0])) gw::usageExit(kUsage, true);
  Store &store = Store::instance();
  store.setQuiet(true);
  const std::string_view cmd = args[0];
  if (cmd == "get" && args.size() == 2) return cmdGet(store, args[1]);
  if (cmd == "set" && args.size() == 3) return cmdSet(store, args[1], args[2]);
  if (cmd == "list" && args.size() == 1) return cmdList(store);
  if (cmd == "chains" && args.size() == 1) return cmdChains(store);
  if (cmd == "commit" && args.size() == 1)
    return store.update() ? 0 : storeError(store, "cannot commit");
  if (cmd == "chain" && args.size() >= 2) return cmdChain(store, {args.begin() + 1, args.end()});
  return usage();
}
