/*
 * Builds the Inform0 message and the parameter objects that Get answers carry, reading device
 * identity, location sets A and B, and counters from the store. createObjectPathParams picks a
 * section by searching the object path and fills it through addDeviceInfo, addLocation,
 * addInterfaceReport or addInformParam. addInformParam resolves one name either directly, from the
 * counter table, or as a location key with a set suffix. Several values the store cannot give are
 * left out rather than sent empty.
 */
#include "inform.h"

#include <md5.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "agent.h"
#include "clock.h"
#include "get_response.h"
#include "json_qorbe.h"
#include "log.h"
#include "mib.h"
#include "store_access.h"

namespace qorbe {

// Treats the six bytes as one 48-bit number and adds 2, wrapping within 48 bits: 00:11:22:33:44:FE
// gives 001122334500, and FF:FF:FF:FF:FF:FF gives 000000000001. The result is 12 uppercase hex
// digits, exactly filling out.
void wanMacText(const uint8_t (&mac)[6], char (&out)[13]) {
  uint64_t value = 0;
  for (uint8_t b : mac) value = (value << 8) | b;
  value = (value + 2) & 0xFFFFFFFFFFFFull;
  std::snprintf(out, sizeof out, "%012llX", static_cast<unsigned long long>(value));
}

void readUuid(char (&uuid)[64]) { (void)store::getText(MIB_QORBE_UUID, uuid, sizeof uuid); }

// Returns both the 16 digest bytes and their lowercase hex. Each snprintf of size 3 writes two
// digits and a terminator that the next pair overwrites, so the text ends after 32 characters.
Md5 md5(const char *text) {
  Md5 d{};
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const uint8_t *>(text), std::strlen(text));
  MD5Final(d.bytes, &ctx);
  for (int i = 0; i < 16; ++i) std::snprintf(d.hex + 2 * i, 3, "%02x", d.bytes[i]);
  return d;
}

}  // namespace qorbe

namespace {

using namespace qorbe;

// Returns the tail of at most count characters, pointing into text: a 20-character serial with
// count 16 starts at its fifth character. Shorter texts are returned whole.
const char *lastChars(const char *text, size_t count) {
  size_t len = std::strlen(text);
  return len > count ? text + (len - count) : text;
}

void macText(const uint8_t (&mac)[6], char (&out)[13]) {
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
}

// On failure the MAC is zeroed, so WANMAC then reads 000000000002 and DevMAC reads 000000000000.
bool readMac(uint8_t (&mac)[6]) {
  if (!store::getMac(MIB_DEVICE_MAC_ADDR, mac)) {
    std::memset(mac, 0, sizeof mac);
    return false;
  }
  return true;
}

// The location parameters: the key (the parameter's name without its _A, _B
// or _0), how its value is kept, and its items in sets A and B.
enum class Form { Status, Number, I16, U16, Interface, Text, LockTime };
struct LocationParam {
  const char *key;
  Form form;
  int a, b;
};
constexpr LocationParam kLocation[] = {
    {"Status", Form::Status, MIB_QORBE_A_LOCATION_OK, MIB_QORBE_B_LOCATION_OK},
    {"Long", Form::Number, MIB_QORBE_A_LONGITUDE, MIB_QORBE_B_LONGITUDE},
    {"Lat", Form::Number, MIB_QORBE_A_LATITUDE, MIB_QORBE_B_LATITUDE},
    {"Altitudes", Form::I16, MIB_QORBE_A_ELEVATION, MIB_QORBE_B_ELEVATION},
    {"HorizontalError", Form::U16, MIB_QORBE_A_HORIZONTAL_ERROR, MIB_QORBE_B_HORIZONTAL_ERROR},
    {"VerticalError", Form::U16, MIB_QORBE_A_VERTICAL_ERROR, MIB_QORBE_B_VERTICAL_ERROR},
    {"GISInterface", Form::Interface, 0, 0},
    {"AreaCode", Form::Text, MIB_QORBE_A_AREA_CODE, MIB_QORBE_B_AREA_CODE},
    {"GISLockTime", Form::LockTime, MIB_QORBE_A_LOCK_TIME, MIB_QORBE_B_LOCK_TIME},
    {"GISDigest", Form::Text, MIB_QORBE_A_GIS_DIGEST, MIB_QORBE_B_GIS_DIGEST},
};

const LocationParam *locationParam(std::string_view key) {
  for (const LocationParam &p : kLocation)
    if (key == p.key) return &p;
  return nullptr;
}

// A location parameter of set 'A' or 'B', or of set '0': the app-timeout
// inform's zeros and empty texts (it has no Status).
void addLocationParam(json_object *obj, const LocationParam &p, char set) {
  // Any set other than 'A' selects b, but for '0' the item is never read, because zero values
  // replace every lookup.
  const char *key = p.key;
  int item = set == 'A' ? p.a : p.b;
  bool zero = set == '0';
  char text[256] = "";
  int32_t i32 = 0;
  int16_t i16 = 0;
  uint16_t u16 = 0;
  // Status is left out for set '0' and when unreadable. The other stored forms are left out only
  // when their read fails, and are 0 or empty for set '0'. LockTime also drops on a failed read,
  // because text then stays empty.
  switch (p.form) {
    case Form::Status:
      if (!zero && store::getI32(item, i32)) addString(obj, key, i32 ? "set" : "unset");
      break;
    case Form::Number:
      if (zero || store::getText(item, text, sizeof text))
        json_object_object_add(obj, key, json_object_new_qorbe_float(zero ? "0" : text));
      break;
    case Form::I16:
      if (zero || store::getI16(item, i16)) addInt(obj, key, i16);
      break;
    case Form::U16:
      if (zero || store::getU16(item, u16)) addInt(obj, key, u16);
      break;
    case Form::Interface:
      addString(obj, key, zero ? "" : set == 'A' ? "A" : "B");
      break;
    case Form::Text:
      if (zero || store::getText(item, text, sizeof text)) addString(obj, key, text);
      break;
    case Form::LockTime:
      if (!zero && store::getI32(item, i32)) std::snprintf(text, sizeof text, "%d", i32);
      if (zero || text[0]) addString(obj, key, text);
      break;
  }
}

struct Counter {
  const char *name;
  int id;
};
// addInformParam checks these names before location names, and a Counter path lists all six in
// this order.
constexpr Counter kCounters[] = {
    {"SuccessTask", MIB_QORBE_SUCCESS_TASK}, {"FailTask", MIB_QORBE_FAIL_TASK},
    {"FailInform", MIB_QORBE_FAIL_INFORM},   {"SuccessInform", MIB_QORBE_SUCCESS_INFORM},
    {"FailResult", MIB_QORBE_FAIL_RESULT},   {"SuccessResult", MIB_QORBE_SUCCESS_RESULT},
};

// The device information list: these, the location parameters but Status,
// then the last three.
const char *const kDeviceFirst[] = {"OperatorID", "VendorID", "ModelStr", "SoftVer",
                                    "SerialNum",  "WANMAC",   "DevMAC",   "Uplink"};
const char *const kDeviceLast[] = {"ProtocolVer", "DeviceTime", "RegID"};

// The location parameters of a set ('A', 'B' or '0'), with or without Status.
void addLocation(json_object *obj, char set, bool status) {
  for (const LocationParam &p : kLocation)
    if (status || p.form != Form::Status) addLocationParam(obj, p, set);
}

// Device information for one location set: the eight names above, the location parameters without
// Status, then ProtocolVer, DeviceTime and RegID.
void addDeviceInfo(json_object *obj, char set) {
  for (const char *name : kDeviceFirst) addInformParam(obj, name);
  addLocation(obj, set, false);
  for (const char *name : kDeviceLast) addInformParam(obj, name);
}

// Makes a new root {"QORBE": {key: {}}}, stores it in *root and returns the innermost object for
// filling.
json_object *section(json_object **root, const char *key) {
  *root = json_object_new_object();
  json_object *qorbe = json_object_new_object();
  json_object *sec = json_object_new_object();
  json_object_object_add(*root, "QORBE", qorbe);
  json_object_object_add(qorbe, key, sec);
  return sec;
}

}  // namespace

extern "C" {

void addInformParam(json_object *obj, const char *name) {
  if (!obj || !name) return;
  char text[256];
  if (!std::strcmp(name, "OperatorID")) {
    addString(obj, "OperatorID", "WUQ");
  } else if (!std::strcmp(name, "VendorID")) {
    addString(obj, "VendorID", "YVD");
  } else if (!std::strcmp(name, "ModelStr")) {
    if (store::getText(MIB_DEVICE_MODEL_NAME, text, sizeof text)) addString(obj, "ModelStr", text);
  } else if (!std::strcmp(name, "SoftVer")) {
    char version[32] = {};
    // The firmware text is read into a large scratch buffer, forced to end, then cut to 31
    // characters, and its last 16 are sent. If getSYS2Str fails, SoftVer is sent empty.
    char scratch[4096] = {};
    if (getSYS2Str(SYS_FWVERSION, scratch) == 0) {
      scratch[sizeof scratch - 1] = 0;
      std::snprintf(version, sizeof version, "%s", scratch);
    }
    addString(obj, "SoftVer", lastChars(version, 16));
  } else if (!std::strcmp(name, "SerialNum")) {
    char serial[32];
    (void)store::getText(MIB_DEVICE_SERIAL_NUMBER, serial, sizeof serial);
    addString(obj, "SerialNum", lastChars(serial, 16));
  } else if (!std::strcmp(name, "WANMAC") || !std::strcmp(name, "DevMAC")) {
    uint8_t mac[6];
    char hex[13];
    (void)readMac(mac);
    (name[0] == 'W' ? wanMacText : macText)(mac, hex);
    addString(obj, name, hex);
  } else if (!std::strcmp(name, "Uplink")) {
    int32_t mode = 0;
    (void)store::getI32(MIB_PON_MODE, mode);
    // A failed read leaves mode 0, so Uplink becomes OTHER.
    addString(obj, "Uplink", mode == 2 ? "EPON" : mode == 1 ? "GPON" : "OTHER");
  } else if (!std::strcmp(name, "ProtocolVer")) {
    addString(obj, "ProtocolVer", "1.0");
  } else if (!std::strcmp(name, "DeviceTime")) {
    time_t now = clock::now();
    struct tm tm {};
    localtime_r(&now, &tm);
    // Fourteen digits in local time: year, month, day, hour, minute, second.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    addString(obj, "DeviceTime", text);
  } else if (!std::strcmp(name, "RegID")) {
    if (store::getText(MIB_QORBE_REG_ID, text, sizeof text)) addString(obj, "RegID", text);
  } else {
    for (const Counter &c : kCounters) {
      if (!std::strcmp(name, c.name)) {
        int32_t v;
        if (store::getI32(c.id, v)) addInt(obj, c.name, v);
        return;
      }
    }
    // Location parameters: a base name and a set suffix.
    const char *us = std::strrchr(name, '_');
    // For example, HorizontalError_B gives key HorizontalError and set B. A name with no '_', with
    // another suffix letter, or with more than one character after it adds nothing.
    if (!us || (us[1] != 'A' && us[1] != 'B' && us[1] != '0') || us[2] != 0) return;
    const LocationParam *p = locationParam(std::string_view(name, static_cast<size_t>(us - name)));
    if (p) addLocationParam(obj, *p, us[1]);
  }
}

json_object *createObjectPathParams(const char *path) {
  log(" ObjectPath =%s\n", path ? path : "");
  if (!path) return nullptr;
  json_object *root = nullptr;
  // Order matters: DeviceInfoA, DeviceInfoB and TimeOutDeviceInfo all contain DeviceInfo, so they
  // are tested first. The plain form uses set A when A's location status reads non-zero, otherwise
  // B. A null path or one matching nothing returns nullptr.
  if (std::strstr(path, "DeviceInfoA")) {
    addDeviceInfo(section(&root, "DeviceInfo"), 'A');
  } else if (std::strstr(path, "DeviceInfoB")) {
    addDeviceInfo(section(&root, "DeviceInfo"), 'B');
  } else if (std::strstr(path, "TimeOutDeviceInfo")) {
    addDeviceInfo(section(&root, "DeviceInfo"), '0');
  } else if (std::strstr(path, "DeviceInfo")) {
    int32_t ok = 0;
    bool a = store::getI32(MIB_QORBE_A_LOCATION_OK, ok) && ok != 0;
    addDeviceInfo(section(&root, "DeviceInfo"), a ? 'A' : 'B');
  } else if (std::strstr(path, "GISInfoA")) {
    addLocation(section(&root, "GISInfoA"), 'A', true);
  } else if (std::strstr(path, "GISInfoB")) {
    addLocation(section(&root, "GISInfoB"), 'B', true);
  } else if (std::strstr(path, "Interface")) {
    addInterfaceReport(section(&root, "Interface"));
  } else if (std::strstr(path, "Counter")) {
    json_object *sec = section(&root, "Counter");
    for (const Counter &c : kCounters) addInformParam(sec, c.name);
  }
  return root;
}

json_object *createInform0JsonObject(int flag) {
  log("Creating a json Inform0 object flag = %d\n", flag);
  json_object *msg = createUuidJsonArray();
  // The flag chooses which set fills Params, but ObjectPath is QORBE.DeviceInfo for every flag,
  // and ID is the current clock value.
  const char *path = flag == REPORT_FLAG_LOCATION_A    ? "QORBE.DeviceInfoA"
                     : flag == REPORT_FLAG_LOCATION_B  ? "QORBE.DeviceInfoB"
                     : flag == REPORT_FLAG_APP_TIMEOUT ? "QORBE.TimeOutDeviceInfo"
                                                       : "QORBE.DeviceInfo";
  json_object *body = json_object_new_object();
  addString(body, "RPCMethod", "Inform0");
  addInt(body, "ID", clock::now());
  addString(body, "ObjectPath", "QORBE.DeviceInfo");
  json_object_object_add(body, "Params", createObjectPathParams(path));
  json_object_array_add(msg, body);
  return msg;
}

// Every message array starts with the stored UUID as a string, and bodies are appended after it.
json_object *createUuidJsonArray(void) {
  char uuid[64];
  readUuid(uuid);
  json_object *msg = json_object_new_array();
  json_object_array_add(msg, json_object_new_string(uuid));
  return msg;
}

}  // extern "C"
