/*
 * Turns one line of the peers' notation into packet bytes, and prints packets as hex followed by
 * the bridge's dump. The line is split into words. After "hex", the remaining words are joined and
 * decoded as raw bytes. Otherwise the first word is an opcode (a number or a name matched through
 * mw::opcodeName), and each later TYPE=VALUE word becomes a type byte, a big-endian 16-bit length
 * and the value. Each failure returns an empty vector and, when error is non-null, puts the reason
 * in *error.
 */
#include "packet_text.h"

#include <cstring>

#include "packet.h"

namespace mwpeer {
namespace {

// Cap for raw hex packets; it is larger than the limit symbolic packets keep, so raw lines can
// exceed that limit.
constexpr size_t kRawMax = 4096;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal, or hex after 0x; text over ten characters is refused outright. The value is checked
// against max after each digit, so "300" with max 255 fails at its third digit and never grows
// large.
bool parseNumber(std::string_view text, unsigned max, unsigned *out) {
  if (text.empty() || text.size() > 10) return false;
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  unsigned long value = 0;
  for (char c : text) {
    const int d = hexDigit(c);
    if (d < 0 || static_cast<unsigned>(d) >= base) return false;
    value = value * base + static_cast<unsigned>(d);
    if (value > max) return false;
  }
  *out = static_cast<unsigned>(value);
  return true;
}

// Splits on spaces, tabs and carriage returns; a run of separators yields no empty word.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::vector<uint8_t> fail(std::string *error, std::string text) {
  if (error) *error = std::move(text);
  return {};
}

}  // namespace

std::vector<uint8_t> parsePacketText(std::string_view line, std::string *error) {
  const std::vector<std::string_view> w = words(line);
  if (w.empty()) return fail(error, "empty packet");
  std::vector<uint8_t> out;
  if (w[0] == "hex") {
    std::string digits;
    for (size_t i = 1; i < w.size(); ++i) digits.append(w[i]);
    // Digits may be split across words in any way: "3e 01" and "3e01" give the same two bytes.
    if (digits.empty() || digits.size() % 2) return fail(error, "hex needs whole bytes");
    if (digits.size() / 2 > kRawMax) return fail(error, "more than 4096 bytes");
    for (size_t i = 0; i < digits.size(); i += 2) {
      const int hi = hexDigit(digits[i]), lo = hexDigit(digits[i + 1]);
      if (hi < 0 || lo < 0) return fail(error, "not a hex digit");
      out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
  }

  unsigned opcode = 0;
  if (!parseNumber(w[0], 255, &opcode)) {
    bool found = false;
    // The loop runs on after a match, so if two opcodes share a name, the higher one wins.
    for (unsigned op = mw::OP_Register; op <= mw::OP_MWExitRet; ++op) {
      if (w[0] == mw::opcodeName(static_cast<uint8_t>(op))) {
        opcode = op;
        found = true;
      }
    }
    if (!found) return fail(error, "unknown opcode " + std::string(w[0]));
  }
  // The field count is written into the single byte that follows the opcode.
  if (w.size() - 1 > 255) return fail(error, "more than 255 fields");
  out = {static_cast<uint8_t>(opcode), static_cast<uint8_t>(w.size() - 1)};
  for (size_t i = 1; i < w.size(); ++i) {
    const size_t eq = w[i].find('=');
    if (eq == std::string_view::npos) return fail(error, "field without '=': " + std::string(w[i]));
    const std::string_view key = w[i].substr(0, eq), text = w[i].substr(eq + 1);
    unsigned type = 0;
    if (!parseNumber(key, 255, &type)) {
      bool found = false;
      // Types whose name comes back null are skipped.
      for (unsigned t = 0; t < 256 && !found; ++t) {
        const char *name = mw::fieldTypeName(static_cast<uint8_t>(t));
        if (name && key == name) {
          type = t;
          found = true;
        }
      }
      if (!found) return fail(error, "unknown field type " + std::string(key));
    }
    std::vector<uint8_t> value;
    for (size_t j = 0; j < text.size(); ++j) {
      // %HH needs two hex digits after the '%'; otherwise the '%' is stored as a literal byte.
      if (text[j] == '%' && j + 2 < text.size() && hexDigit(text[j + 1]) >= 0 &&
          hexDigit(text[j + 2]) >= 0) {
        value.push_back(static_cast<uint8_t>(hexDigit(text[j + 1]) << 4 | hexDigit(text[j + 2])));
        j += 2;
      } else {
        value.push_back(static_cast<uint8_t>(text[j]));
      }
    }
    // Checked before anything is appended, so the output never grows past kPacketMax.
    if (out.size() + mw::kFieldHeader + value.size() > mw::kPacketMax)
      return fail(error, "packet longer than 2048 bytes");
    out.push_back(static_cast<uint8_t>(type));
    out.resize(out.size() + 2);
    gw::store_be16(&out[out.size() - 2], static_cast<uint16_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
  }
  return out;
}

void printPacket(FILE *out, const char *label, const uint8_t *bytes, size_t length) {
  std::fprintf(out, "%s %zu bytes:", label, length);
  for (size_t i = 0; i < length; ++i) std::fprintf(out, " %02x", bytes[i]);
  std::fputc('\n', out);
  // Copied into a zeroed buffer of kPacketMax bytes, with longer input cut off, so dumpPacket
  // always gets a full-size area.
  uint8_t area[mw::kPacketMax] = {};
  std::memcpy(area, bytes, length < sizeof area ? length : sizeof area);
  (void)mw::dumpPacket(area, out);
  std::fflush(out);
}

}  // namespace mwpeer
