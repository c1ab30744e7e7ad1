/*
 * Frames middleware packets. readPacket takes one from the stream header by header through
 * recvExact, packetLength measures one already in memory, and writePacket sends exactly that
 * measured length. dumpPacket and the name lookups produce the debug text, while decimalPrefix and
 * confirmsRegistration check a registration reply. Stream calls go through replaceable function
 * pointers, which default to systemRecv and systemSend.
 */
#include "packet.h"

#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace mw {
namespace {

// What the packet module prints, in one place.
constexpr const char kShortRecv[] = "recv errno: EINTR.";
constexpr const char kSendError[] = "send packet to midware error!\n";
constexpr const char kUnknownOpcode[] = "unkown opcode";
constexpr const char kUnknownType[] = "unkown type";

// Indexed by opcode minus OP_Register, so the names must stay in enum order; the assertion below
// checks only that the count matches.
constexpr const char *kOpcodeNames[] = {
    "OP_Register",         "OP_RegisterOK",
    "OP_ParameterSet",     "OP_ParameterSetRet",
    "OP_ParaInformMW",     "OP_ParaInformMWRet",
    "OP_ParameterGet",     "OP_ParameterGetRet",
    "OP_ParaAttributeSet", "OP_ParaAttributeSetRet",
    "OP_ParaAttributeGet", "OP_ParaAttributeGetRet",
    "OP_ParaInformQROV",   "OP_ParaInformQROVRet",
    "OP_Download",         "OP_DownloadRet",
    "OP_Reboot",           "OP_OperationDone",
    "OP_Upload",           "OP_UploadRet",
    "OP_AddObject",        "OP_AddObjectRet",
    "OP_DeleteObject",     "OP_DeleteObjectRet",
    "OP_GetParanames",     "OP_GetParanamesRet",
    "OP_SetDefault",       "OP_SetDefaultRet",
    "OP_MWExit",           "OP_MWExitRet",
};
static_assert(sizeof kOpcodeNames / sizeof kOpcodeNames[0] == OP_MWExitRet - OP_Register + 1);

// These are the default stream calls, used when a reader or writer is given no RecvFn or SendFn.
ssize_t systemRecv(int fd, void *buf, size_t len, int flags) { return ::recv(fd, buf, len, flags); }
ssize_t systemSend(int fd, const void *buf, size_t len, int flags) {
  return ::send(fd, buf, len, flags);
}

// Reads exactly n bytes to buf.  A short or interrupted recv is reported and
// the read goes on with what is still missing, where it belongs.  0 or -1.
int recvExact(int sock, uint8_t *buf, size_t n, RecvFn recvFn) {
  size_t got = 0;
  while (got < n) {
    // MSG_WAITALL can still return a short count when a signal arrives after some bytes have been
    // read, which is why this loops.
    const ssize_t r = recvFn(sock, buf + got, n - got, MSG_WAITALL);
    if (r < 0) {
      if (errno != EINTR) return -1;
      std::puts(kShortRecv);
      continue;
    }
    if (r == 0) {
      // The peer closed the stream: asking again would only return 0 again.
      errno = ECONNRESET;
      return -1;
    }
    // The count is clamped to what was asked for, so a scripted recvFn that reports too much
    // cannot push got past n.
    got += static_cast<size_t>(r) < n - got ? static_cast<size_t>(r) : n - got;
    if (got < n) std::puts(kShortRecv);
  }
  return 0;
}

}  // namespace

const char *opcodeName(uint8_t opcode) {
  if (opcode < OP_Register || opcode > OP_MWExitRet) return nullptr;
  return kOpcodeNames[opcode - OP_Register];
}

const char *fieldTypeName(uint8_t type) {
  switch (type) {
    case TYPE_ModName:
      return "TYPE_ModName";
    case TYPE_ParameterNames:
      return "TYPE_ParameterNames";
    case TYPE_ParaValues:
      return "TYPE_ParaValues";
    case TYPE_Retcode:
      return "TYPE_Retcode";
    case TYPE_ParaAttributes:
      return "TYPE_ParaAttributes";
    case TYPE_TWM:
      return "TYPE_TWM";
    case TYPE_Object:
      return "TYPE_Object";
    case TYPE_Instance:
      return "TYPE_Instance";
    case TYPE_ParaList:
      return "TYPE_ParaList";
    case TYPE_Operation:
      return "TYPE_Operation";
    default:
      return nullptr;
  }
}

ssize_t readPacket(int sock, uint8_t *buf, RecvFn recvFn) {
  if (!recvFn) recvFn = systemRecv;
  if (recvExact(sock, buf, kPacketHeader, recvFn) < 0) return -1;
  size_t pos = kPacketHeader;
  // Walks the fields that the count byte announces. Example: count 1 with a field length of 5
  // reads 2, then 3, then 5 bytes and returns 10; count 0 returns 2.
  for (unsigned i = 0; i < buf[1]; ++i) {
    // This is checked before the field header is read, so those three bytes stay inside buf.
    if (pos + kFieldHeader > kPacketMax) {
      errno = EMSGSIZE;
      return -1;
    }
    if (recvExact(sock, buf + pos, kFieldHeader, recvFn) < 0) return -1;
    // The value length is the big-endian 16-bit word after the type byte.
    const size_t len = gw::load_be16(buf + pos + 1);
    pos += kFieldHeader;
    if (pos + len > kPacketMax) {
      errno = EMSGSIZE;
      return -1;
    }
    if (len > 0 && recvExact(sock, buf + pos, len, recvFn) < 0) return -1;
    pos += len;
  }
  return static_cast<ssize_t>(pos);
}

ssize_t packetLength(const uint8_t *pkt, size_t area) {
  if (area < kPacketHeader) return -1;
  size_t pos = kPacketHeader;
  for (unsigned i = 0; i < pkt[1]; ++i) {
    // The field header must lie inside area before its length is loaded. Example: with area 10 and
    // count 1, a length of 5 gives 10, while a length of 6 gives 11 and returns -1.
    if (pos + kFieldHeader > area) return -1;
    pos += kFieldHeader + gw::load_be16(pkt + pos + 1);
    if (pos > area) return -1;
  }
  return static_cast<ssize_t>(pos);
}

int writePacket(int sock, const uint8_t *pkt, size_t area, SendFn sendFn) {
  if (!sendFn) sendFn = systemSend;
  const ssize_t length = packetLength(pkt, area);
  if (length < 0) {
    errno = EMSGSIZE;
    return -1;
  }
  size_t sent = 0;
  // The length comes from the headers, not from area, so bytes after the packet are never sent.
  while (sent < static_cast<size_t>(length)) {
    const ssize_t r = sendFn(sock, pkt + sent, static_cast<size_t>(length) - sent, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = EPIPE;  // a stream that takes nothing will never take the rest
      std::perror(kSendError);
      return -1;
    }
    // A send cut short by a signal goes on with the rest, or the stream loses its framing.
    sent += static_cast<size_t>(r);
  }
  return 0;
}

int dumpPacket(const uint8_t *pkt, FILE *out) {
  const char *name = opcodeName(pkt[0]);
  if (!name) {
    std::fprintf(out, "%s\n", kUnknownOpcode);
    return -1;
  }
  std::fprintf(out, "%s\n", name);
  size_t pos = kPacketHeader;
  for (unsigned i = 0; i < pkt[1]; ++i) {
    // A field that would run past kPacketMax ends the dump silently, and 0 is still returned.
    if (pos + kFieldHeader > kPacketMax) break;
    const uint8_t type = pkt[pos];
    const size_t len = gw::load_be16(pkt + pos + 1);
    pos += kFieldHeader;
    if (pos + len > kPacketMax) break;
    const char *typeName = fieldTypeName(type);
    if (typeName) {
      // The precision argument bounds the print, so a value with no zero byte needs no terminator.
      const void *zero = std::memchr(pkt + pos, 0, len);
      const size_t shown =
          zero ? static_cast<size_t>(static_cast<const uint8_t *>(zero) - (pkt + pos)) : len;
      std::fprintf(out, "%s:%.*s\n", typeName, static_cast<int>(shown),
                   reinterpret_cast<const char *>(pkt + pos));
    } else {
      // The value of an unnamed type is still skipped by its length.
      std::fprintf(out, "%s\n", kUnknownType);
    }
    pos += len;
  }
  return 0;
}

long decimalPrefix(const uint8_t *text, size_t len) {
  size_t i = 0;
  while (i < len && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < len && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Tests whether value * 10 + digit would exceed LONG_MAX without computing it. On overflow the
    // result saturates at LONG_MAX, or at -LONG_MAX when there is a minus sign.
    if (value > (LONG_MAX - digit) / 10) {
      value = LONG_MAX;
      break;
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

bool confirmsRegistration(const uint8_t *pkt) {
  constexpr long kSuccess = 200;
  // Example: the bytes 62, 1, 7, 0, 3, '2', '0', '0' give a first field of type 7 with length 3
  // whose text reads 200, so the result is true. Since only the decimal prefix is read, a text
  // such as "200 OK" also counts.
  if (pkt[1] < 1 || pkt[kPacketHeader] != TYPE_Retcode) return false;
  return decimalPrefix(pkt + kPacketHeader + kFieldHeader,
                       gw::load_be16(pkt + kPacketHeader + 1)) == kSuccess;
}

}  // namespace mw
