/*
 * Converts store values between text and their memory form. parseValue reads numbers through
 * parseInteger, checks them against rangeOf and stores them with numberToBytes; every other kind
 * goes to the MAC, hex, address or text branch. formatValue does the reverse, reading numbers back
 * through numberFromBytes. Each parser builds its result locally and writes `out` only on success,
 * so a failed parse leaves `out` as it was. swapRowNumbers flips the multi-byte number fields of a
 * row in place between the processor's order and big-endian.
 */
#include "value_text.h"

#include <arpa/inet.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

namespace mib {
namespace {

// Inclusive bounds for a number kind; int64_t is wide enough for every bound, UINT32_MAX included.
struct Range {
  int64_t min;
  int64_t max;
};

// Any kind not listed gets 0..4294967295, matching the 4-byte unsigned default that numberToBytes
// and numberFromBytes use.
Range rangeOf(Kind kind) {
  switch (kind) {
    case Kind::I8:
      return {INT8_MIN, INT8_MAX};
    case Kind::U8:
      return {0, UINT8_MAX};
    case Kind::I16:
      return {INT16_MIN, INT16_MAX};
    case Kind::U16:
      return {0, UINT16_MAX};
    case Kind::I32:
      return {INT32_MIN, INT32_MAX};
    default:
      return {0, UINT32_MAX};
  }
}

// Accepts an optional sign, then decimal digits or "0x"/"0X" hex, and needs the whole text
// consumed. For example, "-0x10" gives base 16, magnitude 16 and value -16. "0x" alone stays base
// 10 and fails when from_chars stops at 'x'. Empty text fails.
bool parseInteger(std::string_view text, int64_t &value) {
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  if (digits.empty()) return false;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  // Keeping the magnitude within INT64_MAX means neither the negation nor the cast can overflow.
  if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

}  // namespace

// Keeps only the kind's low bytes, in the processor's order, so callers range-check first. For
// example, -1 as I16 is stored as 0xFFFF.
void numberToBytes(Kind kind, int64_t v, uint8_t *out) {
  switch (kind) {
    case Kind::I8:
    case Kind::U8: {
      uint8_t x = static_cast<uint8_t>(v);
      std::memcpy(out, &x, 1);
      break;
    }
    case Kind::I16:
    case Kind::U16: {
      uint16_t x = static_cast<uint16_t>(v);
      std::memcpy(out, &x, 2);
      break;
    }
    default: {
      uint32_t x = static_cast<uint32_t>(v);
      std::memcpy(out, &x, 4);
      break;
    }
  }
}

// Signed kinds sign-extend and unsigned ones do not: the byte 0xFF reads as -1 for I8 and 255 for
// U8.
int64_t numberFromBytes(Kind kind, const uint8_t *raw) {
  switch (kind) {
    case Kind::I8: {
      int8_t x;
      std::memcpy(&x, raw, 1);
      return x;
    }
    case Kind::U8:
      return raw[0];
    case Kind::I16: {
      int16_t x;
      std::memcpy(&x, raw, 2);
      return x;
    }
    case Kind::U16: {
      uint16_t x;
      std::memcpy(&x, raw, 2);
      return x;
    }
    case Kind::I32: {
      int32_t x;
      std::memcpy(&x, raw, 4);
      return x;
    }
    default: {
      uint32_t x;
      std::memcpy(&x, raw, 4);
      return x;
    }
  }
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs exactly 17 characters: hex pairs at offsets 0, 3, …, 15 with ':' at 2, 5, …, 14. Either
// letter case is accepted.
std::string parseMac(std::string_view text, uint8_t *out) {
  uint8_t mac[6];
  if (text.size() != 17) return "a MAC address is six hex bytes joined by ':' (aa:bb:cc:dd:ee:ff)";
  for (int i = 0; i < 6; ++i) {
    int hi = hexDigit(text[i * 3]), lo = hexDigit(text[i * 3 + 1]);
    if (hi < 0 || lo < 0 || (i < 5 && text[i * 3 + 2] != ':'))
      return "a MAC address is six hex bytes joined by ':' (aa:bb:cc:dd:ee:ff)";
    mac[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  std::memcpy(out, mac, 6);
  return {};
}

// Needs exactly two hex digits per byte. The bytes collect in a local string, so a bad digit
// halfway leaves `out` untouched.
std::string parseHex(uint16_t size, std::string_view text, uint8_t *out) {
  if (text.size() != size * 2u) return "expected " + std::to_string(size * 2) + " hex digits";
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return "expected " + std::to_string(size * 2) + " hex digits";
    bytes[i] = static_cast<char>(hi << 4 | lo);
  }
  std::memcpy(out, bytes.data(), size);
  return {};
}

// The copy supplies the NUL terminator inet_pton needs, which a string_view need not have. The
// 16-byte buffer fits either family.
std::string parseAddress(int family, std::string_view text, uint8_t *out) {
  std::string copy(text);
  uint8_t addr[16];
  if (inet_pton(family, copy.c_str(), addr) != 1)
    return family == AF_INET ? "not an IPv4 address" : "not an IPv6 address";
  std::memcpy(out, addr, family == AF_INET ? 4 : 16);
  return {};
}

}  // namespace

std::string parseValue(Kind kind, uint16_t size, std::string_view text, uint8_t *out) {
  if (isNumber(kind)) {
    int64_t v = 0;
    if (!parseInteger(text, v)) return "not a number";
    Range r = rangeOf(kind);
    if (v < r.min || v > r.max)
      return "out of range " + std::to_string(r.min) + ".." + std::to_string(r.max);
    numberToBytes(kind, v, out);
    return {};
  }
  switch (kind) {
    case Kind::Text:
      if (text.find('\0') != std::string_view::npos) return "a text cannot hold a NUL byte";
      // `size` counts the terminator, so a 33-byte item holds at most 32 characters.
      if (text.size() + 1 > size)
        return "too long: at most " + std::to_string(size - 1) + " characters";
      // Zeroing first leaves NUL padding after the text rather than earlier bytes.
      std::memset(out, 0, size);
      std::memcpy(out, text.data(), text.size());
      return {};
    case Kind::Mac:
      return parseMac(text, out);
    case Kind::Bytes:
      return parseHex(size, text, out);
    case Kind::Ipv4:
      return parseAddress(AF_INET, text, out);
    case Kind::Ipv6:
      return parseAddress(AF_INET6, text, out);
    default:
      return "unknown kind";
  }
}

std::string formatValue(Kind kind, uint16_t size, const uint8_t *raw) {
  if (isNumber(kind)) return std::to_string(numberFromBytes(kind, raw));
  switch (kind) {
    case Kind::Text:
      // The text ends at the first NUL, or after `size` bytes when there is none.
      return std::string(reinterpret_cast<const char *>(raw),
                         strnlen(reinterpret_cast<const char *>(raw), size));
    case Kind::Mac: {
      char text[18];
      std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", raw[0], raw[1], raw[2],
                    raw[3], raw[4], raw[5]);
      return text;
    }
    case Kind::Bytes: {
      // Two lowercase digits per byte, high nibble first; size 0 yields an empty string.
      static const char digits[] = "0123456789abcdef";
      std::string text;
      for (uint16_t i = 0; i < size; ++i) {
        text += digits[raw[i] >> 4];
        text += digits[raw[i] & 15];
      }
      return text;
    }
    case Kind::Ipv4:
    case Kind::Ipv6: {
      char text[INET6_ADDRSTRLEN];
      inet_ntop(kind == Kind::Ipv4 ? AF_INET : AF_INET6, raw, text, sizeof text);
      return text;
    }
    default:
      return {};
  }
}

// Reverses each number field of 2 or more bytes. For example, a U16 0x1234 held as 34 12 on a
// little-endian processor becomes 12 34. On a big-endian processor the memory order is already the
// file's, so nothing changes.
void swapRowNumbers(const Chain &chain, uint8_t *row) {
  if constexpr (std::endian::native == std::endian::big) return;
  for (const Field &f : chain.fields) {
    if (!isNumber(f.kind) || f.size < 2) continue;
    uint8_t *p = row + f.offset;
    for (uint16_t i = 0; i < f.size / 2; ++i) std::swap(p[i], p[f.size - 1 - i]);
  }
}

}  // namespace mib
