/*
 * Turns command text into words and attribute values. tokenize splits a line, and parseInteger and
 * parseId read numbers. applyValues resolves each NAME=VALUE word through attrNumber, writes it
 * into the row with parseValue, and adds the attribute's bit to the set. maskedLine walks a line
 * with the same word boundaries as tokenize but keeps its original spelling, replacing only the
 * values of secret names. Each parser stops at the first bad word and leaves a reason in why.
 */
#include "words.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "frame.h"

namespace omci {

// Splits a line into words; double quotes group and escape.  A "#" that
// starts a word outside quotes ends the line.
bool tokenize(std::string_view line, std::vector<Token> &tokens, std::string &why) {
  tokens.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size() || line[i] == '#') break;
    // The limit is checked before each new word starts, so exactly kMaxTokens words are accepted.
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
      // Quotes may open and close anywhere inside a word, so ab"c d"e is the single word "abc de",
      // marked quoted.
      if (c == '"') {
        inQuotes = !inQuotes;
        t.quoted = true;
      } else if (inQuotes && c == '\\') {
        // A backslash at the very end leaves the loop with inQuotes still set, which is then
        // reported as an unterminated quote.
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
            // Exactly two digits are consumed; e.g. \x4A gives the byte 0x4A, while \x4 followed
            // by a quote fails.
            const int lo = i + 1 < line.size() ? hexDigit(line[i + 1]) : -1;
            if (hi < 0 || lo < 0) {
              why = "\\x needs two hex digits";
              return false;
            }
            t.text += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
          }
          // Any other escaped character stands for itself, which covers \" and \\.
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
  // Requiring more than two characters means a bare "0x" is not taken as hex. It then fails in
  // from_chars as decimal with text left over.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // A minus sign before 0x gives a negative hex value; e.g. -0x10 is -16.
  if (s.empty() || s.size() > 20) return false;
  unsigned long long magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  // The cap also keeps the negation below far from overflowing long long.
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

// The line with the value of each secret NAME=VALUE word replaced by the
// mask; words are found as the tokenizer finds them.
std::string maskedLine(std::string_view line) {
  std::string shown;
  size_t i = 0;
  while (i < line.size()) {
    // Blanks are copied as they are, so the masked line keeps the original spacing.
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
      // Unlike tokenize, escapes are only stepped over, not decoded, so the word stays as written.
      // A trailing backslash is simply kept.
      if (c == '"')
        inQuotes = !inQuotes;
      else if (inQuotes && c == '\\' && i < line.size())
        ++i;
    }
    const std::string_view w = line.substr(word, i - word);
    const size_t eq = w.find('=');
    // The name is the raw text before the first '=', including any quotes, so it is compared
    // exactly as written.
    if (eq != std::string_view::npos && isSecret(w.substr(0, eq))) {
      shown.append(w.substr(0, eq + 1));
      shown.append(kSecretMask);
    } else {
      shown.append(w);
    }
  }
  return shown;
}

int attrNumber(const TableView &t, std::string_view name) {
  for (uint32_t n = 1; n <= t.info->attrCount; ++n)
    if (name == t.info->attrs[n - 1].attrName) return static_cast<int>(n);
  return 0;
}

bool parseValue(const TableView &t, uint32_t n, const Token &value, uint8_t *field,
                std::string &why) {
  const MibAttrInfo &a = t.info->attrs[n - 1];
  const AttrPlace &p = t.places[n - 1];
  const std::string_view v = value.text;
  if (a.dataType == MIB_ATTR_TYPE_STR) {
    std::string bytes;
    // Only an unquoted 0x value is raw hex. Quoting it, as in "0x41", keeps the four characters as
    // text.
    if (!value.quoted && v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
      // Counting the 0x, an even length means whole byte pairs; e.g. 0x414 has length 5 and is
      // refused.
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
    // The whole field is zeroed first, so a shorter text is zero-padded up to p.size.
    std::memset(field, 0, p.size);
    std::memcpy(field, bytes.data(), bytes.size());
    return true;
  }
  long long x = 0;
  const unsigned bits = p.size * 8;
  // The range admits both signed and unsigned readings; for a 1-byte field that is -128 to 255.
  const long long lowest = -(1ll << (bits - 1)), highest = (1ll << bits) - 1;
  if (!parseInteger(v, x) || x < lowest || x > highest) {
    why = std::string(a.attrName) + ": '" + value.text + "' is not a " + std::to_string(bits) +
          "-bit value";
    return false;
  }
  // Negative values keep their two's-complement low bytes; e.g. -1 in a 2-byte field stores
  // 0xffff. Bytes are copied in host order.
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

bool applyValues(const TableView &t, const std::vector<Token> &a, size_t first, bool writableOnly,
                 std::vector<uint8_t> &row, MIB_ATTRS_SET &attrSet, std::string &why) {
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
    // Attribute 1 is refused even for store, so an instance's id changes only through delete and
    // create.
    if (n == 1) {
      why = "EntityID is the instance's key and cannot be written";
      return false;
    }
    if (writableOnly && t.info->attrs[n - 1].access != MIB_ATTR_READ_WRITE) {
      why = name + " is read-only";
      return false;
    }
    // The quoted flag of the whole word is passed on, so quoting any part of NAME=VALUE makes a 0x
    // value plain text.
    Token value{word.substr(eq + 1), a[i].quoted};
    if (!parseValue(t, static_cast<uint32_t>(n), value, row.data() + t.places[n - 1].offset, why))
      return false;
    // A repeated name sets the same bit again, and the last value written wins.
    attrSet |= setBit(static_cast<uint32_t>(n));
  }
  return true;
}

}  // namespace omci
