// The one catalogue of configuration store items and chains: number, name,
// kind, size and default.  The store, mibctl and the tests all read it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace mib {

enum class Kind : uint8_t {
  I8,
  U8,
  I16,
  U16,
  I32,
  U32,    // numbers, the processor's byte order in memory
  Text,   // NUL-terminated, at most size - 1 characters
  Mac,    // 6 bytes
  Bytes,  // size raw bytes
  Ipv4,   // 4 bytes, network order (chain fields only)
  Ipv6,   // 16 bytes, network order (chain fields only)
};

struct Item {
  int id;
  const char *name;
  Kind kind;
  uint16_t size;        // bytes copied by mib_get (texts: the buffer size)
  const char *initial;  // default of a fresh store, in mibctl's notation
};

// A field of a chain row.  Numbers wider than a byte are kept big-endian in
// the store's file and in the processor's order in the rows that callers see.
struct Field {
  const char *name;
  uint16_t offset;
  uint16_t size;
  Kind kind;
  bool secret;  // never shown: masked wherever a row is printed
};

struct SeedField {
  const char *field;
  const char *value;
};

struct Chain {
  int id;
  const char *name;
  uint16_t rowSize;
  std::span<const Field> fields;
  std::span<const std::span<const SeedField>> seedRows;  // rows of a fresh store
};

// Items of the host stand-in itself (not items of a real gateway).
inline constexpr int kHostFirmwareVersion = 60001;
inline constexpr int kHostWlanApplied = 60002;
inline constexpr int kHostWlanApplyCount = 60003;
// What the WAN and SSID setters applied: how many requests, and the last one's changeMask.
inline constexpr int kHostWan2ApplyCount = 60004;
inline constexpr int kHostWan2LastMask = 60005;
inline constexpr int kHostSsidApplyCount = 60006;
inline constexpr int kHostSsidLastMask = 60007;

// The IPv4 DNS servers of a WAN connection row: fields of the host platform's
// own, which get_dns_by_wan reads.
inline constexpr uint16_t kWanRowDns1 = 212;
inline constexpr uint16_t kWanRowDns2 = 216;

inline constexpr int kWlanChain = 2000;
inline constexpr uint16_t kWlanRowSize = 320;

// Bumped whenever an item is added, so existing stores gain it with its default.
inline constexpr int kCatalogueVersion = 2;

std::span<const Item> items();
std::span<const Chain> chains();

const Item *findItem(int id);
// By name (case-insensitive, with or without the MIB_ prefix) or by number.
const Item *findItem(std::string_view nameOrNumber);
const Chain *findChain(int id);
const Chain *findChain(std::string_view nameOrNumber);
const Field *findField(const Chain &chain, std::string_view name);

bool isNumber(Kind kind);
const char *kindName(Kind kind);

}  // namespace mib
