// Inform messages: the Inform0 message, the periodic inform and the parameter
// objects that Inform0 and the answers to the server's Get requests carry.
#include "inform.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "agent.h"
#include "clock.h"
#include "json_qorbe.h"
#include "log.h"
#include "mib.h"
#include "store_access.h"

namespace qorbe {

void wanMacText(const uint8_t (&mac)[6], char (&out)[13]) {
  uint64_t value = 0;
  for (uint8_t b : mac) value = (value << 8) | b;
  value = (value + 2) & 0xFFFFFFFFFFFFull;
  std::snprintf(out, sizeof out, "%012llX", static_cast<unsigned long long>(value));
}

void readUuid(char (&uuid)[64]) { (void)store::getText(MIB_QORBE_UUID, uuid, sizeof uuid); }

}  // namespace qorbe

namespace {

using namespace qorbe;

// The items of one location set.
struct LocationItems {
  int ok, longitude, latitude, elevation, horizontalError, verticalError, areaCode, lockTime,
      digest;
  const char *gisInterface;
};

constexpr LocationItems kLocationA{MIB_QORBE_A_LOCATION_OK,      MIB_QORBE_A_LONGITUDE,
                                   MIB_QORBE_A_LATITUDE,         MIB_QORBE_A_ELEVATION,
                                   MIB_QORBE_A_HORIZONTAL_ERROR, MIB_QORBE_A_VERTICAL_ERROR,
                                   MIB_QORBE_A_AREA_CODE,        MIB_QORBE_A_LOCK_TIME,
                                   MIB_QORBE_A_GIS_DIGEST,       "A"};
constexpr LocationItems kLocationB{MIB_QORBE_B_LOCATION_OK,      MIB_QORBE_B_LONGITUDE,
                                   MIB_QORBE_B_LATITUDE,         MIB_QORBE_B_ELEVATION,
                                   MIB_QORBE_B_HORIZONTAL_ERROR, MIB_QORBE_B_VERTICAL_ERROR,
                                   MIB_QORBE_B_AREA_CODE,        MIB_QORBE_B_LOCK_TIME,
                                   MIB_QORBE_B_GIS_DIGEST,       "B"};

void addString(json_object *obj, const char *key, const char *text) {
  json_object_object_add(obj, key, json_object_new_string(text));
}

void addInt(json_object *obj, const char *key, int32_t value) {
  json_object_object_add(obj, key, json_object_new_int(value));
}

const char *lastChars(const char *text, size_t count) {
  size_t len = std::strlen(text);
  return len > count ? text + (len - count) : text;
}

void macText(const uint8_t (&mac)[6], char (&out)[13]) {
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
}

bool readMac(uint8_t (&mac)[6]) {
  if (!store::getMac(MIB_DEVICE_MAC_ADDR, mac)) {
    std::memset(mac, 0, sizeof mac);
    return false;
  }
  return true;
}

// The location parameters (Status, Long ... GISDigest) of one set.  The key
// is the parameter's name without its _A/_B suffix.
void addLocationParam(json_object *obj, const char *key, const LocationItems &set) {
  char text[256];
  if (!std::strcmp(key, "Status")) {
    int32_t ok = 0;
    if (store::getI32(set.ok, ok)) addString(obj, "Status", ok ? "set" : "unset");
  } else if (!std::strcmp(key, "Long")) {
    if (store::getText(set.longitude, text, sizeof text))
      json_object_object_add(obj, "Long", json_object_new_qorbe_float(text));
  } else if (!std::strcmp(key, "Lat")) {
    if (store::getText(set.latitude, text, sizeof text))
      json_object_object_add(obj, "Lat", json_object_new_qorbe_float(text));
  } else if (!std::strcmp(key, "Altitudes")) {
    int16_t v;
    if (store::getI16(set.elevation, v)) addInt(obj, "Altitudes", v);
  } else if (!std::strcmp(key, "HorizontalError")) {
    uint16_t v;
    if (store::getU16(set.horizontalError, v)) addInt(obj, "HorizontalError", v);
  } else if (!std::strcmp(key, "VerticalError")) {
    uint16_t v;
    if (store::getU16(set.verticalError, v)) addInt(obj, "VerticalError", v);
  } else if (!std::strcmp(key, "GISInterface")) {
    addString(obj, "GISInterface", set.gisInterface);
  } else if (!std::strcmp(key, "AreaCode")) {
    if (store::getText(set.areaCode, text, sizeof text)) addString(obj, "AreaCode", text);
  } else if (!std::strcmp(key, "GISLockTime")) {
    int32_t v;
    if (store::getI32(set.lockTime, v)) {
      std::snprintf(text, sizeof text, "%d", v);
      addString(obj, "GISLockTime", text);
    }
  } else if (!std::strcmp(key, "GISDigest")) {
    if (store::getText(set.digest, text, sizeof text)) addString(obj, "GISDigest", text);
  }
}

// The _0 parameters of the app-timeout inform: zeros and empty texts.
void addZeroLocationParam(json_object *obj, const char *key) {
  if (!std::strcmp(key, "Long") || !std::strcmp(key, "Lat"))
    json_object_object_add(obj, key, json_object_new_qorbe_float("0"));
  else if (!std::strcmp(key, "Altitudes") || !std::strcmp(key, "HorizontalError") ||
           !std::strcmp(key, "VerticalError"))
    addInt(obj, key, 0);
  else if (!std::strcmp(key, "GISInterface") || !std::strcmp(key, "AreaCode") ||
           !std::strcmp(key, "GISLockTime") || !std::strcmp(key, "GISDigest"))
    addString(obj, key, "");
}

struct Counter {
  const char *name;
  int id;
};
constexpr Counter kCounters[] = {
    {"SuccessTask", MIB_QORBE_SUCCESS_TASK}, {"FailTask", MIB_QORBE_FAIL_TASK},
    {"FailInform", MIB_QORBE_FAIL_INFORM},   {"SuccessInform", MIB_QORBE_SUCCESS_INFORM},
    {"FailResult", MIB_QORBE_FAIL_RESULT},   {"SuccessResult", MIB_QORBE_SUCCESS_RESULT},
};

const char *const kDeviceList[] = {"OperatorID",    "VendorID",     "ModelStr",   "SoftVer",
                                   "SerialNum",     "WANMAC",       "DevMAC",     "Uplink",
                                   "Long",          "Lat",          "Altitudes",  "HorizontalError",
                                   "VerticalError", "GISInterface", "AreaCode",   "GISLockTime",
                                   "GISDigest",     "ProtocolVer",  "DeviceTime", "RegID"};
const char *const kGisList[] = {"Status",          "Long",          "Lat",          "Altitudes",
                                "HorizontalError", "VerticalError", "GISInterface", "AreaCode",
                                "GISLockTime",     "GISDigest"};
const char *const kCounterList[] = {"SuccessTask",   "FailTask",   "FailInform",
                                    "SuccessInform", "FailResult", "SuccessResult"};

// Adds a list of parameters with the given location suffix ("_A", "_B",
// "_0" or none).
template <size_t N>
void addList(json_object *obj, const char *const (&names)[N], const char *suffix) {
  char name[64];
  for (const char *base : names) {
    bool located =
        std::strcmp(base, "Long") == 0 || std::strcmp(base, "Lat") == 0 ||
        std::strcmp(base, "Altitudes") == 0 || std::strcmp(base, "HorizontalError") == 0 ||
        std::strcmp(base, "VerticalError") == 0 || std::strcmp(base, "GISInterface") == 0 ||
        std::strcmp(base, "AreaCode") == 0 || std::strcmp(base, "GISLockTime") == 0 ||
        std::strcmp(base, "GISDigest") == 0 || std::strcmp(base, "Status") == 0;
    std::snprintf(name, sizeof name, "%s%s", base, located ? suffix : "");
    addInformParam(obj, name);
  }
}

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
  } else if (!std::strcmp(name, "WANMAC")) {
    uint8_t mac[6];
    char hex[13];
    (void)readMac(mac);
    wanMacText(mac, hex);
    addString(obj, "WANMAC", hex);
  } else if (!std::strcmp(name, "DevMAC")) {
    uint8_t mac[6];
    char hex[13];
    (void)readMac(mac);
    macText(mac, hex);
    addString(obj, "DevMAC", hex);
  } else if (!std::strcmp(name, "Uplink")) {
    int32_t mode = 0;
    (void)store::getI32(MIB_PON_MODE, mode);
    addString(obj, "Uplink", mode == 2 ? "EPON" : mode == 1 ? "GPON" : "OTHER");
  } else if (!std::strcmp(name, "ProtocolVer")) {
    addString(obj, "ProtocolVer", "1.0");
  } else if (!std::strcmp(name, "DeviceTime")) {
    time_t now = clock::now();
    struct tm tm {};
    localtime_r(&now, &tm);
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
    if (!us || us[1] == 0 || us[2] != 0) return;
    std::string_view base(name, static_cast<size_t>(us - name));
    char key[32];
    if (base.size() >= sizeof key) return;
    std::memcpy(key, base.data(), base.size());
    key[base.size()] = 0;
    if (us[1] == 'A')
      addLocationParam(obj, key, kLocationA);
    else if (us[1] == 'B')
      addLocationParam(obj, key, kLocationB);
    else if (us[1] == '0' && std::strcmp(key, "Status") != 0)
      addZeroLocationParam(obj, key);
  }
}

json_object *createObjectPathParams(const char *path) {
  log(" ObjectPath =%s\n", path ? path : "");
  if (!path) return nullptr;
  json_object *root = nullptr;
  if (std::strstr(path, "DeviceInfoA")) {
    addList(section(&root, "DeviceInfo"), kDeviceList, "_A");
  } else if (std::strstr(path, "DeviceInfoB")) {
    addList(section(&root, "DeviceInfo"), kDeviceList, "_B");
  } else if (std::strstr(path, "TimeOutDeviceInfo")) {
    addList(section(&root, "DeviceInfo"), kDeviceList, "_0");
  } else if (std::strstr(path, "DeviceInfo")) {
    int32_t ok = 0;
    bool a = store::getI32(MIB_QORBE_A_LOCATION_OK, ok) && ok != 0;
    addList(section(&root, "DeviceInfo"), kDeviceList, a ? "_A" : "_B");
  } else if (std::strstr(path, "GISInfoA")) {
    addList(section(&root, "GISInfoA"), kGisList, "_A");
  } else if (std::strstr(path, "GISInfoB")) {
    addList(section(&root, "GISInfoB"), kGisList, "_B");
  } else if (std::strstr(path, "Interface")) {
    addInterfaceReport(section(&root, "Interface"));
  } else if (std::strstr(path, "Counter")) {
    addList(section(&root, "Counter"), kCounterList, "");
  }
  return root;
}

json_object *createInform0JsonObject(int flag) {
  log("Creating a json Inform0 object flag = %d\n", flag);
  json_object *msg = createUuidJsonArray();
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

json_object *createUuidJsonArray(void) {
  char uuid[64];
  readUuid(uuid);
  json_object *msg = json_object_new_array();
  json_object_array_add(msg, json_object_new_string(uuid));
  return msg;
}

}  // extern "C"
