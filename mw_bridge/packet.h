// The middleware packet: a one-byte opcode, a one-byte field count and that
// many type-length-value fields, as the admin process and the TR-069 client
// both speak it.  Reading it from the admin stream, its length, writing it
// back, and the text dump printed in debug mode.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "byte_order.h"  // a field's length travels big-endian

namespace mw {

// A packet is never longer than this, on the stream or in a queue message.
constexpr size_t kPacketMax = 2048;
// Bytes before the fields (opcode, count) and before a field's value (type, len).
constexpr size_t kPacketHeader = 2;
constexpr size_t kFieldHeader = 3;

struct MW_PACKET {
  uint8_t opcode;
  uint8_t count;
  uint8_t fields[kPacketMax - kPacketHeader];
};
static_assert(sizeof(MW_PACKET) == kPacketMax);
static_assert(offsetof(MW_PACKET, count) == 1 && offsetof(MW_PACKET, fields) == 2);

enum Opcode : uint8_t {
  OP_Register = 61,
  OP_RegisterOK = 62,
  OP_ParameterSet = 63,
  OP_ParameterSetRet = 64,
  OP_ParaInformMW = 65,
  OP_ParaInformMWRet = 66,
  OP_ParameterGet = 67,
  OP_ParameterGetRet = 68,
  OP_ParaAttributeSet = 69,
  OP_ParaAttributeSetRet = 70,
  OP_ParaAttributeGet = 71,
  OP_ParaAttributeGetRet = 72,
  OP_ParaInformQROV = 73,
  OP_ParaInformQROVRet = 74,
  OP_Download = 75,
  OP_DownloadRet = 76,
  OP_Reboot = 77,
  OP_OperationDone = 78,
  OP_Upload = 79,
  OP_UploadRet = 80,
  OP_AddObject = 81,
  OP_AddObjectRet = 82,
  OP_DeleteObject = 83,
  OP_DeleteObjectRet = 84,
  OP_GetParanames = 85,
  OP_GetParanamesRet = 86,
  OP_SetDefault = 87,
  OP_SetDefaultRet = 88,
  OP_MWExit = 89,
  OP_MWExitRet = 90,
};
// The bridge's own registration notice to the TR-069 client; it has no name.
constexpr uint8_t kOpRegisterNotice = 102;

enum FieldType : uint8_t {
  TYPE_ModName = 0,
  TYPE_ParameterNames = 4,
  TYPE_ParaValues = 5,
  TYPE_Retcode = 7,
  TYPE_ParaAttributes = 8,
  TYPE_TWM = 9,
  TYPE_Object = 12,
  TYPE_Instance = 13,
  TYPE_ParaList = 15,
  TYPE_Operation = 16,
};

// The name of an opcode (61 to 90) or of a field type; nullptr for the rest.
const char *opcodeName(uint8_t opcode);
const char *fieldTypeName(uint8_t type);

// The stream calls the reader and writer make; tests and the fuzz target put
// scripted ones in their place.
using RecvFn = ssize_t (*)(int fd, void *buf, size_t len, int flags);
using SendFn = ssize_t (*)(int fd, const void *buf, size_t len, int flags);

// Reads one packet from the stream into buf (kPacketMax bytes).  Returns its
// length (> 0), or -1 with errno set: EMSGSIZE when its fields would carry it
// past kPacketMax (the bytes read so far are lost), ECONNRESET when the peer
// closed the stream (also in the middle of a packet), else the error of recv.
// A short or interrupted recv prints "recv errno: EINTR." and the read goes on
// for the bytes still missing.
ssize_t readPacket(int sock, uint8_t *buf, RecvFn recvFn = nullptr);

// 2 + the sum of (3 + len) over the packet's fields, or -1 when those headers
// describe more than the `area` bytes at pkt (nothing past it is read).
ssize_t packetLength(const uint8_t *pkt, size_t area);

// Sends the whole packet (its length from its own headers, within `area`).
// Returns 0, or -1: headers past `area` (errno EMSGSIZE, nothing sent), or a
// send failure other than EINTR, reported with perror.
int writePacket(int sock, const uint8_t *pkt, size_t area = kPacketMax, SendFn sendFn = nullptr);

// Prints the opcode's name and each field as "TYPE_Name:value" (the value up
// to its first zero byte), walking no further than kPacketMax bytes.  Returns
// 0, or -1 for an opcode without a name (nothing but "unkown opcode" printed).
int dumpPacket(const uint8_t *pkt, FILE *out = stdout);

// The decimal number at the start of a text of `len` bytes: optional white
// space and sign, then digits up to the first other character; 0 when there
// are none.  Saturates rather than overflowing.
long decimalPrefix(const uint8_t *text, size_t len);

// Whether a packet (an OP_RegisterOK) confirms the registration: its first
// field is a TYPE_Retcode whose number is 200.  pkt holds a whole packet.
bool confirmsRegistration(const uint8_t *pkt);

}  // namespace mw
