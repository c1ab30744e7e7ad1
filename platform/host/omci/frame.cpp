/*
 * Encodes and decodes OMCI frames in the baseline and extended layouts, with the checks each
 * carries: a table-driven AAL5 CRC-32 for baseline messages and an AES-CMAC MIC, through nettle,
 * for extended ones. decodeFrame checks the device identifier, length and trailer or MIC before
 * filling the contents, while encodeFrame builds the header, pads or length-prefixes the contents
 * and appends the CRC or MIC using the same helpers. It also names message types, result codes and
 * decode outcomes, and converts between bytes and hex text for keys and logs.
 */
#include "frame.h"

#include <nettle/cmac.h>

#include <algorithm>
#include <cstring>

namespace omci {

namespace {

// Builds the MSB-first CRC table at compile time; e.g. entry 1 is 0x04C11DB7, since the 1 reaches
// bit 31 after seven shifts and the eighth shift XORs in the polynomial.
constexpr std::array<uint32_t, 256> crcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = crcTable();

// AES-CMAC under `key` of the pieces, in order.
void cmac(const Key &key, std::initializer_list<std::pair<const uint8_t *, size_t>> pieces,
          uint8_t out[16]) {
  cmac_aes128_ctx ctx;
  cmac_aes128_set_key(&ctx, key.data());
  // Pieces are fed in order, so the tag equals the CMAC of their concatenation.
  for (const auto &[data, size] : pieces) cmac_aes128_update(&ctx, size, data);
  cmac_aes128_digest(&ctx, 16, out);
}

}  // namespace

std::string messageTypeName(uint8_t mt) {
  switch (mt) {
    case kCreate:
      return "Create";
    case kDelete:
      return "Delete";
    case kSet:
      return "Set";
    case kGet:
      return "Get";
    case kGetAllAlarms:
      return "Get all alarms";
    case kGetAllAlarmsNext:
      return "Get all alarms next";
    case kMibUpload:
      return "MIB upload";
    case kMibUploadNext:
      return "MIB upload next";
    case kMibReset:
      return "MIB reset";
    case kAlarm:
      return "Alarm";
    case kAttributeValueChange:
      return "Attribute value change";
    case kTest:
      return "Test";
    case kStartSoftwareDownload:
      return "Start software download";
    case kDownloadSection:
      return "Download section";
    case kEndSoftwareDownload:
      return "End software download";
    case kActivateImage:
      return "Activate image";
    case kCommitImage:
      return "Commit image";
    case kSynchronizeTime:
      return "Synchronize time";
    case kReboot:
      return "Reboot";
    case kGetNext:
      return "Get next";
    case kTestResult:
      return "Test result";
    case kGetCurrentData:
      return "Get current data";
    case kSetTable:
      return "Set table";
    default:
      return "type " + std::to_string(mt);
  }
}

std::string resultName(uint8_t result) {
  switch (result) {
    case kProcessed:
      return "processed";
    case kProcessingError:
      return "processing error";
    case kNotSupported:
      return "not supported";
    case kParameterError:
      return "parameter error";
    case kUnknownEntity:
      return "unknown managed entity";
    case kUnknownInstance:
      return "unknown instance";
    case kDeviceBusy:
      return "device busy";
    case kInstanceExists:
      return "instance exists";
    case kAttributesFailed:
      return "attribute(s) failed or unknown";
    default:
      return "result " + std::to_string(result);
  }
}

Key cmac(const Key &key, const uint8_t *data, size_t size) {
  Key tag{};
  cmac(key, {{data, size}}, tag.data());
  return tag;
}

uint32_t messageMic(const Key &integrity, Direction dir, const uint8_t *data, size_t size) {
  const uint8_t direction = static_cast<uint8_t>(dir);
  uint8_t tag[16];
  // The direction byte comes before the message, so the same bytes going the other way get a
  // different MIC.
  cmac(integrity, {{&direction, 1}, {data, size}}, tag);
  // The MIC is the tag's first 4 bytes, read big-endian.
  return load_be32(tag);
}

Key integrityKey(const Key &sessionKey) {
  static const char kLabel[] = "OMCIINTEGRITYKEY";
  Key ik{};
  // The 16 label characters, without the terminator, form the CMAC's one block.
  cmac(sessionKey, {{reinterpret_cast<const uint8_t *>(kLabel), 16}}, ik.data());
  return ik;
}

bool parseKey(std::string_view text, Key &key) {
  std::vector<uint8_t> bytes;
  // Exactly 16 bytes: fromHex's max refuses a 17th byte and the size check refuses fewer.
  if (!fromHex(text, bytes, key.size()) || bytes.size() != key.size()) return false;
  std::memcpy(key.data(), bytes.data(), key.size());
  return true;
}

const char *decodedText(Decoded d) {
  switch (d) {
    case Decoded::kOk:
      return "ok";
    case Decoded::kBadLength:
      return "bad length";
    case Decoded::kBadDevice:
      return "bad device identifier";
    case Decoded::kBadTrailer:
      return "bad trailer";
    case Decoded::kNoKey:
      return "extended message but no integrity key";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

uint32_t aal5Crc(const uint8_t *data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  // Each step indexes the table with the running CRC's top byte XOR the data byte; starting from
  // all ones and complementing at the end gives AAL5's CRC.
  for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ kCrcTable[(crc >> 24) ^ data[i]];
  return ~crc;
}

Decoded decodeFrame(const uint8_t *data, size_t size, const Key *integrity, Direction dir,
                    Frame &out) {
  if (data == nullptr || size < kHeaderSize) return Decoded::kBadLength;
  const uint8_t device = data[3];
  if (device != kBaselineDevice && device != kExtendedDevice) return Decoded::kBadDevice;
  // Header fields are filled before the layout checks, so out may be partly set when a later check
  // fails.
  out.tci = load_be16(data);
  out.type = data[2];
  out.device = device;
  out.meClass = load_be16(data + 4);
  out.meInstance = load_be16(data + 6);
  if (device == kBaselineDevice) {
    if (size != kBaselineSize) return Decoded::kBadLength;
    const uint8_t *trailer = data + kHeaderSize + kBaselineContents;
    // CPCS-UU and CPI must be 0, the SDU length 0x0028, and the CRC must cover bytes 0 to 43:
    // header, contents and the first 4 trailer bytes.
    if (trailer[0] != 0 || trailer[1] != 0 || load_be16(trailer + 2) != kBaselineSduLength ||
        load_be32(trailer + 4) != aal5Crc(data, kHeaderSize + kBaselineContents + 4))
      return Decoded::kBadTrailer;
    out.contents.assign(data + kHeaderSize, trailer);
    return Decoded::kOk;
  }
  // At least the 10-byte header and the MIC, 14 bytes.
  if (size < kExtendedHeader + kMicSize) return Decoded::kBadLength;
  const size_t length = load_be16(data + 8);
  // The length field must match the size exactly; e.g. length 3 needs 10 + 3 + 4 = 17 bytes.
  if (length > kExtendedContentsMax || size != kExtendedHeader + length + kMicSize)
    return Decoded::kBadLength;
  // Length is checked before the key, so a malformed message reports bad length even with no key.
  if (integrity == nullptr) return Decoded::kNoKey;
  if (load_be32(data + size - kMicSize) != messageMic(*integrity, dir, data, size - kMicSize))
    return Decoded::kBadTrailer;
  out.contents.assign(data + kExtendedHeader, data + kExtendedHeader + length);
  return Decoded::kOk;
}

std::vector<uint8_t> encodeFrame(const Frame &f, const Key *integrity, Direction dir) {
  std::vector<uint8_t> bytes(kHeaderSize);
  store_be16(bytes.data(), f.tci);
  bytes[2] = f.type;
  bytes[3] = f.device;
  store_be16(bytes.data() + 4, f.meClass);
  store_be16(bytes.data() + 6, f.meInstance);
  // Any device other than extended is written as baseline, whatever f.device holds.
  if (f.device != kExtendedDevice) {
    bytes[3] = kBaselineDevice;
    // Zero-filled to 48 bytes, so short contents are padded and CPCS-UU and CPI stay 0; contents
    // past 32 bytes are not copied.
    bytes.resize(kBaselineSize, 0);
    std::copy_n(f.contents.begin(), std::min(f.contents.size(), kBaselineContents),
                bytes.begin() + kHeaderSize);
    uint8_t *trailer = bytes.data() + kHeaderSize + kBaselineContents;
    store_be16(trailer + 2, kBaselineSduLength);
    store_be32(trailer + 4, aal5Crc(bytes.data(), kHeaderSize + kBaselineContents + 4));
    return bytes;
  }
  if (integrity == nullptr) return {};
  const size_t length = std::min(f.contents.size(), kExtendedContentsMax);
  // Trims to the 10-byte extended header; bytes 8 and 9 take the contents length.
  bytes.resize(kExtendedHeader);
  store_be16(bytes.data() + 8, static_cast<uint16_t>(length));
  bytes.insert(bytes.end(), f.contents.begin(), f.contents.begin() + static_cast<long>(length));
  // The MIC covers the header, length and contents and is appended big-endian.
  const uint32_t check = messageMic(*integrity, dir, bytes.data(), bytes.size());
  bytes.resize(bytes.size() + kMicSize);
  store_be32(bytes.data() + bytes.size() - kMicSize, check);
  return bytes;
}

std::string toHex(const uint8_t *data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0F];
  }
  return text;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool fromHex(std::string_view text, std::vector<uint8_t> &bytes, size_t max) {
  bytes.clear();
  int high = -1;
  for (const char c : text) {
    // Whitespace is skipped anywhere, even between a byte's two digits.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const int v = hexDigit(c);
    if (v < 0) return false;
    if (high < 0) {
      high = v;
      continue;
    }
    // A byte past max fails the whole text.
    if (bytes.size() == max) return false;
    bytes.push_back(static_cast<uint8_t>(high << 4 | v));
    high = -1;
  }
  // An unpaired final digit makes the text invalid.
  return high < 0;
}

}  // namespace omci
