/*
 * Reads /proc/net/route text into routes and adds them to a report section as a JSON array. parse
 * splits the text into lines and finds each required column's position in the header by name. It
 * then reads every later line's fields at those positions with its own bounded hex and decimal
 * converters. addRouteTableFrom reads the file, calls parse and formats each route with dotted and
 * flagLetters.
 */
#include "route_table.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "json_qorbe.h"
#include "lines.h"
#include "log.h"
#include "safe_file.h"

namespace qorbe::route {
namespace {

// The Col values below index this array, the positions in at and the hex table, so the two lists
// must stay in step.
constexpr const char *kColumns[] = {"Iface",  "Destination", "Gateway", "Flags",  "RefCnt", "Use",
                                    "Metric", "Mask",        "MTU",     "Window", "IRTT"};
enum Col {
  kIface,
  kDest,
  kGateway,
  kFlags,
  kRefCnt,
  kUse,
  kMetric,
  kMask,
  kMtu,
  kWindow,
  kIrtt,
  kCount
};

constexpr size_t kMaxLine = 1022;

// Only the header treats '|' as a separator, so "Iface|Destination" yields two names. Runs of
// separators collapse, so no empty token appears.
bool isSeparator(char c, bool header) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || (header && c == '|');
}

std::vector<std::string_view> split(std::string_view line, bool header) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSeparator(line[i], header)) ++i;
    size_t start = i;
    while (i < line.size() && !isSeparator(line[i], header)) ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

// Eight digits at most, so the shift never loses bits. "0101A8C0" gives 0x0101A8C0; a prefix or
// sign is refused.
bool hex32(std::string_view t, uint32_t &out) {
  if (t.empty() || t.size() > 8) return false;
  uint32_t v = 0;
  for (char c : t) {
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else
      return false;
    v = v << 4 | d;
  }
  out = v;
  return true;
}

// Ten digits after an optional sign cannot overflow int64. The result must lie in
// INT32_MIN..UINT32_MAX: "4294967295" passes, "4294967296" fails, and so does a lone "+".
bool dec32(std::string_view t, int64_t &out) {
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  if (i == t.size() || t.size() - i > 10) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
  }
  out = neg ? -v : v;
  return out >= INT32_MIN && out <= UINT32_MAX;
}

}  // namespace

std::string dotted(uint32_t kernelValue) {
  in_addr addr;
  std::memcpy(&addr, &kernelValue, 4);  // the value's bytes are the address in network order
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr, text, sizeof text);
  return text;
}

// Letters follow the table's order, not bit order; flags 0x0003 give "UG".
std::string flagLetters(uint32_t flags) {
  static constexpr std::pair<int, char> kLetters[] = {
      {0, 'U'},  {1, 'G'},  {2, 'H'},  {3, 'R'},  {4, 'D'},  {5, 'M'},  {16, 'd'},
      {17, 'a'}, {18, 'c'}, {21, 'o'}, {22, 'e'}, {24, 'c'}, {25, 'f'}, {26, 'p'},
      {31, 'l'}, {6, 'u'},  {7, 'w'},  {8, 'i'},  {10, 'n'}};
  std::string letters;
  for (auto [bit, letter] : kLetters)
    if (flags & (1u << bit)) letters += letter;
  return letters;
}

Table parse(std::string_view text) {
  Table table;
  std::vector<std::string_view> rows = lines::split(text, lines::Long::Drop, kMaxLine);
  if (rows.empty()) {
    table.missing = kColumns[kIface];
    return table;
  }
  // Where each required column sits among the header's names; they must
  // appear in this order, other columns between them are passed over.
  std::vector<std::string_view> names = split(lines::trimEnd(rows[0]), true);
  std::array<size_t, kCount> at{};
  size_t from = 0;
  // from moves past each match, so a name that appears before the previous required column does
  // not count. A header without Metric reports "Metric" as missing.
  for (int c = 0; c < kCount; ++c) {
    size_t i = from;
    while (i < names.size() && names[i] != kColumns[c]) ++i;
    if (i == names.size()) {
      table.missing = kColumns[c];
      return table;
    }
    at[static_cast<size_t>(c)] = i;
    from = i + 1;
  }
  table.headerOk = true;

  for (size_t l = 1; l < rows.size(); ++l) {
    std::vector<std::string_view> tokens = split(lines::trimEnd(rows[l]), false);
    auto token = [&](int c, std::string_view &out) {
      size_t i = at[static_cast<size_t>(c)];
      if (i >= tokens.size()) return false;
      out = tokens[i];
      return true;
    };
    // Fields are taken in column order until one is missing or malformed;
    // a route needs the first ten of them (IRTT may be absent).
    Route r;
    uint32_t *hex[kCount] = {};  // the hexadecimal columns; the others but Iface are decimal
    hex[kDest] = &r.dest;
    hex[kGateway] = &r.gateway;
    hex[kFlags] = &r.flags;
    hex[kMask] = &r.mask;
    int taken = 0;
    // The loop stops at the first absent or malformed field, so a bad Gateway leaves taken at 2
    // and the row is dropped.
    for (std::string_view t; taken < kCount && token(taken, t); ++taken) {
      int64_t n = 0;
      if (taken == kIface)
        r.iface = std::string(t.substr(0, 15));
      else if (hex[taken] ? !hex32(t, *hex[taken]) : !dec32(t, n))
        break;
      if (taken == kMetric) r.metric = static_cast<int32_t>(n);
    }
    // Ten fields means Iface through Window. A row whose flags lack bit 0 (letter U) is skipped as
    // well.
    if (taken < 10 || !(r.flags & 1u)) continue;
    table.routes.push_back(std::move(r));
  }
  return table;
}

}  // namespace qorbe::route

namespace qorbe {

// The array is added first, so the section holds an empty RouteTable when the file cannot be
// opened or its header is bad.
void addRouteTableFrom(json_object *section, const char *path) {
  json_object *routes = json_object_new_array();
  json_object_object_add(section, "RouteTable", routes);
  int fd = files::openRead(path);
  if (fd < 0) {
    std::perror(path);
    std::printf("INET (IPv4) not configured in this system.\n");
    std::fflush(stdout);
    return;
  }
  log("Kernel IP routing table\n");
  std::string text;
  (void)files::readAll(fd, 4u << 20, text);
  close(fd);
  route::Table table = route::parse(text);
  if (!table.headerOk) {
    log("warning: %s does not contain required field %s\n", path, table.missing);
    return;
  }
  for (const route::Route &r : table.routes) {
    json_object *o = json_object_new_object();
    addString(o, "Dest", r.dest ? route::dotted(r.dest).c_str() : "default");
    addString(o, "Gateway", r.gateway ? route::dotted(r.gateway).c_str() : "*");
    addString(o, "Mask", route::dotted(r.mask).c_str());
    addString(o, "Flags", route::flagLetters(r.flags).c_str());
    addInt(o, "Metric", r.metric);
    addString(o, "Iface", r.iface.c_str());
    json_object_array_add(routes, o);
  }
}

}  // namespace qorbe

extern "C" void addRouteTable(json_object *section) {
  qorbe::addRouteTableFrom(section, "/proc/net/route");
}
