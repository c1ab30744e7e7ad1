// OMCI messages on the wire, as the OLT and the ONU exchange them: the
// baseline layout (device identifier 0x0A, 48 bytes with the AAL5 trailer)
// and the extended one (device identifier 0x0B, a contents length, up to
// 1966 bytes of contents and a 4-byte integrity check).
//
//   0  TCI (2)  2 type: DB AR AK MT(5)  3 device id  4 ME class (2)  6 ME instance (2)
//   baseline: 8 contents (32)  40 CPCS-UU 0, CPI 0, SDU length 0x0028 (2)  44 CRC-32
//   extended: 8 contents length (2)  10 contents  10+length MIC (4)
//
// The CRC-32 is AAL5's (polynomial 0x04C11DB7, all ones in, complemented out)
// over bytes 0 to 43.  The MIC is the first 32 bits of AES-CMAC under the
// OMCI integrity key over a direction byte (1 towards the ONU, 2 towards the
// OLT) and the message without its MIC; the integrity key is derived from the
// OLT session's key: AES-CMAC(session key, "OMCIINTEGRITYKEY").
//
// Pure code, no I/O: omci_host, omci_olt, the tests and the fuzz target use
// it alike.  Every multi-byte field goes through the shifts below, so the
// bytes are the same on any host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "byte_order.h"

namespace omci {

// The frame's big-endian fields, through the helpers every component shares.
using gw::load_be16;
using gw::load_be32;
using gw::store_be16;
using gw::store_be32;

inline constexpr uint8_t kBaselineDevice = 0x0A;
inline constexpr uint8_t kExtendedDevice = 0x0B;
inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kBaselineContents = 32;
inline constexpr size_t kBaselineSize = 48;
inline constexpr uint16_t kBaselineSduLength = 0x0028;
inline constexpr size_t kExtendedHeader = 10;
inline constexpr size_t kExtendedContentsMax = 1966;
inline constexpr size_t kMicSize = 4;
inline constexpr size_t kFrameMax = kExtendedHeader + kExtendedContentsMax + kMicSize;  // 1980

// The ONU data ME's class: MIB reset and MIB upload go to its instance 0.
inline constexpr uint16_t kOnuDataClass = 2;

// The message type byte.
inline constexpr uint8_t kTypeDb = 0x80;
inline constexpr uint8_t kTypeAr = 0x40;
inline constexpr uint8_t kTypeAk = 0x20;
inline constexpr uint8_t kTypeMt = 0x1F;

enum MessageType : uint8_t {
  kCreate = 4,
  kDelete = 6,
  kSet = 8,
  kGet = 9,
  kGetAllAlarms = 11,
  kGetAllAlarmsNext = 12,
  kMibUpload = 13,
  kMibUploadNext = 14,
  kMibReset = 15,
  kAlarm = 16,
  kAttributeValueChange = 17,
  kTest = 18,
  kStartSoftwareDownload = 19,
  kDownloadSection = 20,
  kEndSoftwareDownload = 21,
  kActivateImage = 22,
  kCommitImage = 23,
  kSynchronizeTime = 24,
  kReboot = 25,
  kGetNext = 26,
  kTestResult = 27,
  kGetCurrentData = 28,
  kSetTable = 29,
};

// The name of a message type ("Get", "MIB upload next"), or "type N".
std::string messageTypeName(uint8_t mt);

// Result codes of the answers.
enum Result : uint8_t {
  kProcessed = 0,
  kProcessingError = 1,
  kNotSupported = 2,
  kParameterError = 3,
  kUnknownEntity = 4,
  kUnknownInstance = 5,
  kDeviceBusy = 6,
  kInstanceExists = 7,
  kAttributesFailed = 9,
};
std::string resultName(uint8_t result);

// Where fields lie in the contents of each message (offsets from the start
// of the contents).  Masks are 16-bit; a Get answer's unsupported mask names
// attributes the ME does not have, its failed mask those that failed or did
// not fit.
struct GetAnswerLayout {
  size_t mask, unsupported, failed, values, valuesMax;
};
inline constexpr GetAnswerLayout kBaselineGetAnswer{1, 28, 30, 3, 25};
inline constexpr GetAnswerLayout kExtendedGetAnswer{1, 3, 5, 7, kExtendedContentsMax - 7};
inline const GetAnswerLayout &getAnswerLayout(bool extended) {
  return extended ? kExtendedGetAnswer : kBaselineGetAnswer;
}
// Set: the mask, then the values; answer: result, unsupported, failed.
inline constexpr size_t kSetValues = 2;
inline constexpr size_t kBaselineSetValuesMax = kBaselineContents - kSetValues;
inline constexpr size_t kSetAnswerUnsupported = 1, kSetAnswerFailed = 3, kSetAnswerSize = 5;
// Create answer: result, then the mask of attributes with a bad value.
inline constexpr size_t kCreateAnswerFailed = 1, kCreateAnswerSize = 3;
// MIB upload next answer, baseline: one ME's class, instance, mask and
// values; extended: records of values size (2), class, instance, mask, values.
inline constexpr size_t kUploadValues = 6;
inline constexpr size_t kBaselineUploadValuesMax = kBaselineContents - kUploadValues;
inline constexpr size_t kExtendedRecordHeader = 8;
// Attribute value change: the mask, then the values.
inline constexpr size_t kAvcValues = 2;
// Alarm: 28 bytes of alarm bitmap (alarm 0 in the top bit of byte 0), then
// the alarm sequence number in the last byte of the 32.
inline constexpr size_t kAlarmBitmapSize = 28, kAlarmSequence = 31, kAlarmSize = 32;

struct Frame {
  uint16_t tci = 0;
  uint8_t type = 0;  // DB AR AK MT
  uint8_t device = kBaselineDevice;
  uint16_t meClass = 0;
  uint16_t meInstance = 0;
  std::vector<uint8_t> contents;  // baseline: 32 bytes; extended: 0 to 1966

  uint8_t mt() const { return type & kTypeMt; }
  bool ar() const { return (type & kTypeAr) != 0; }
  bool ak() const { return (type & kTypeAk) != 0; }
  bool extended() const { return device == kExtendedDevice; }
  // Contents byte i, 0 past the end (extended contents may be short).
  uint8_t at(size_t i) const { return i < contents.size() ? contents[i] : 0; }
};

// Which way a message goes: the MIC covers it.
enum class Direction : uint8_t { kToOnu = 1, kToOlt = 2 };

using Key = std::array<uint8_t, 16>;

// AES-CMAC (128-bit key) of bytes.
Key cmac(const Key &key, const uint8_t *data, size_t size);
// The MIC of a message (without its MIC) going `dir`.
uint32_t messageMic(const Key &integrity, Direction dir, const uint8_t *data, size_t size);
// The OMCI integrity key of an OLT session's key.
Key integrityKey(const Key &sessionKey);
// A key written as 32 hex digits (spaces and line ends around them allowed).
bool parseKey(std::string_view text, Key &key);

enum class Decoded { kOk, kBadLength, kBadDevice, kBadTrailer, kNoKey };
const char *decodedText(Decoded d);

// Checks and splits one message.  `integrity` (null: none configured) checks
// an extended message's MIC, computed for direction `dir`.
Decoded decodeFrame(const uint8_t *data, size_t size, const Key *integrity, Direction dir,
                    Frame &out);
// The message's bytes: baseline contents padded with zeros (at most 32
// bytes are used), extended contents as they are (at most 1966).  An
// extended message needs the integrity key; without one the result is empty.
std::vector<uint8_t> encodeFrame(const Frame &f, const Key *integrity, Direction dir);

// AAL5's CRC-32 of bytes.
uint32_t aal5Crc(const uint8_t *data, size_t size);

// A hex digit's value, or -1.
int hexDigit(char c);
// Bytes as hex pairs, lower case; and back (spaces ignored; false on an odd
// count or a non-hex character, or past `max` bytes).
std::string toHex(const uint8_t *data, size_t size);
bool fromHex(std::string_view text, std::vector<uint8_t> &bytes, size_t max = kFrameMax);

}  // namespace omci
