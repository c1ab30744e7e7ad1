// The Inform messages: Inform0, the periodic inform, and the parameter
// objects that Inform0 and the answers to the server's Get requests carry.
#pragma once

#include <json-c/json.h>
#include <stdint.h>

extern "C" {
json_object *createInform0JsonObject(int flag);
// The periodic inform: [uuid].  Every message of the agent begins so.
json_object *createUuidJsonArray(void);
json_object *createObjectPathParams(const char *path);
void addInformParam(json_object *obj, const char *name);
}

namespace qorbe {

// "Base MAC + 2" as 12 upper-case hexadecimal digits.  The sum carries into
// the higher bytes (the MAC read as a 48-bit number), so a last byte of 0xFE
// or 0xFF still gives a 12-digit address: the next block's addresses, as a
// vendor's consecutive MAC range runs.
void wanMacText(const uint8_t (&mac)[6], char (&out)[13]);

// The device UUID, read from the store into a 64-byte buffer.
void readUuid(char (&uuid)[64]);

// The MD5 digest (RFC 1321) of a text: of the UUID, it names the device to
// the speed-test server (in the speed-test URLs and the speed request).
struct Md5 {
  uint8_t bytes[16];
  char hex[33];  // 32 lower-case hexadecimal digits, first byte first
};
Md5 md5(const char *text);

}  // namespace qorbe
