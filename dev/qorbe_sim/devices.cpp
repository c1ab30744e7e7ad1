/*
 * Turns each recorded exchange into per-device state. add works out the exchange's uuid and kind:
 * for speed-test server requests from the digest at the end of the path, otherwise from the first
 * element of the JSON array body. track then finds or creates the Device, and the kind decides
 * which sections, registration id, speed result or traceroute result are copied onto it. track
 * keeps three indexes in step: byUuid_ owns the devices, byDigest_ maps MD5 digests back to UUIDs,
 * and order_ points into byUuid_ in first-seen order. summary and detail build the dashboard's
 * JSON from a Device.
 */
#include "devices.h"

#include <md5.h>

#include <cstdio>
#include <cstring>

namespace qsim {
namespace {

// Element `i` of the array `msg` when it is an object.
json_object *element(json_object *msg, size_t i) {
  // Null for a missing message, a non-array, an index past the end or a non-object element; for
  // ["u", {...}], index 1 gives the object but index 0 gives null, since that element is a string.
  if (!msg || !json_object_is_type(msg, json_type_array) || json_object_array_length(msg) <= i)
    return nullptr;
  json_object *e = json_object_array_get_idx(msg, i);
  return json_object_is_type(e, json_type_object) ? e : nullptr;
}

std::string stringMember(json_object *obj, const char *key) {
  json_object *v = member(obj, key, json_type_string);
  // Absent and non-string members both come back empty, so callers treat the empty string as
  // missing.
  return v ? json_object_get_string(v) : "";
}

}  // namespace

json_object *timeJson(double t) {
  char text[32];
  // Three decimals keep milliseconds: 12.3456 is written as "12.346", while the double itself
  // keeps its full value.
  std::snprintf(text, sizeof text, "%.3f", t);
  return json_object_new_double_s(t, text);
}

namespace {

bool isNumber(json_object *v) {
  return v && (json_object_is_type(v, json_type_int) || json_object_is_type(v, json_type_double));
}

// A location from a DeviceInfo or GISInfo section: nothing unless it has a
// numeric longitude and latitude.
JsonPtr locationOf(json_object *section, const Exchange &e) {
  json_object *lon = nullptr, *lat = nullptr;
  json_object_object_get_ex(section, "Long", &lon);
  json_object_object_get_ex(section, "Lat", &lat);
  // Strings or absent coordinates give nothing, and takeSections then leaves the device's earlier
  // location in place.
  if (!isNumber(lon) || !isNumber(lat)) return nullptr;
  JsonPtr loc(json_object_new_object());
  // As the device wrote them.
  json_object_object_add(loc.get(), "long", shared(lon));
  json_object_object_add(loc.get(), "lat", shared(lat));
  // Device field names map to the dashboard's names; only number or string values are copied, and
  // any other kind is dropped without notice.
  static const struct {
    const char *from, *to;
  } kCopied[] = {{"Altitudes", "elevation"},
                 {"HorizontalError", "horizontalError"},
                 {"VerticalError", "verticalError"},
                 {"AreaCode", "areaCode"},
                 {"GISLockTime", "lockTime"},
                 {"GISDigest", "digest"},
                 {"Status", "status"}};
  for (const auto &c : kCopied) {
    json_object *v = nullptr;
    if (json_object_object_get_ex(section, c.from, &v) && v &&
        (isNumber(v) || json_object_is_type(v, json_type_string)))
      json_object_object_add(loc.get(), c.to, shared(v));
  }
  // time, seq and via record which exchange supplied this location.
  json_object_object_add(loc.get(), "time", timeJson(e.time));
  json_object_object_add(loc.get(), "seq", json_object_new_int(e.seq));
  json_object_object_add(loc.get(), "via", json_object_new_string(e.kind.c_str()));
  return loc;
}

// The sections of {"QORBE": {section: {...}}}, as Inform0 and GetResponse
// carry them.
void takeSections(Device &d, json_object *params, const Exchange &e) {
  // Only a QORBE object is read; each section inside that is not an object is skipped.
  json_object *qorbe = member(params, "QORBE", json_type_object);
  if (!qorbe) return;
  json_object_object_foreach(qorbe, name, section) {
    if (!json_object_is_type(section, json_type_object)) continue;
    std::string key = name;
    if (key == "DeviceInfo") {
      // DeviceInfo is replaced whole each time; it yields a location only when GISInterface is "A"
      // or "B", which picks the slot.
      d.info.reset(shared(section));
      std::string gis = stringMember(section, "GISInterface");
      JsonPtr loc = (gis == "A" || gis == "B") ? locationOf(section, e) : nullptr;
      if (loc) (gis == "A" ? d.locationA : d.locationB) = std::move(loc);
    } else if (key == "GISInfoA" || key == "GISInfoB") {
      JsonPtr loc = locationOf(section, e);
      // The section name picks the slot, and a section without numeric coordinates leaves the old
      // location.
      if (loc) (key == "GISInfoA" ? d.locationA : d.locationB) = std::move(loc);
    } else if (key == "Counter") {
      d.counters.reset(shared(section));
      // countersTime is set with each new Counter section, so the dashboard can tell how old the
      // counters are.
      d.countersTime = e.time;
    }
  }
}

JsonPtr diagnostic(json_object *call, json_object *result, const Exchange &e) {
  JsonPtr out(json_object_new_object());
  json_object_object_add(out.get(), "time", timeJson(e.time));
  json_object_object_add(out.get(), "seq", json_object_new_int(e.seq));
  // taskStatus is null unless the call carries an integer TaskStatus.
  json_object *status = member(call, "TaskStatus", json_type_int);
  json_object_object_add(out.get(), "taskStatus", status ? shared(status) : nullptr);
  json_object_object_add(out.get(), "result", shared(result));
  return out;
}

// Statuses 300 to 399 are neither ok nor failed: a 302 counts toward nothing.
bool ok(int status) { return status >= 200 && status < 300; }
// A failed answer: an error status, or none at all (500 for an unknown step).
bool failed(int status) { return status < 200 || status >= 400; }

void addTime(json_object *o, const char *key, double t) {
  // Device times default to 0, so a time never set is written as null.
  json_object_object_add(o, key, t > 0 ? timeJson(t) : nullptr);
}

}  // namespace

std::string md5Hex(const std::string &text) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const uint8_t *>(text.data()), text.size());
  uint8_t digest[MD5_DIGEST_LENGTH];
  MD5Final(digest, &ctx);
  char hex[2 * MD5_DIGEST_LENGTH + 1];
  // Each byte gives two hex digits; a size of 3 leaves room for the terminating NUL, and the last
  // one ends the string after 32 digits.
  for (int i = 0; i < MD5_DIGEST_LENGTH; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

std::string kindOf(const std::string &method, const std::string &body) {
  // Only Result is refined, by a substring match on ObjectPath in the second array element.
  if (method != "Result") return method;
  JsonPtr msg(json_tokener_parse(body.c_str()));
  std::string path = stringMember(element(msg.get(), 1), "ObjectPath");
  if (path.find("SiteSpeed") != std::string::npos) return "SpeedResult";
  if (path.find("TraceRoute") != std::string::npos) return "TraceResult";
  return method;
}

Device *Devices::track(const std::string &uuid, double time) {
  // The lookup comes before the limits, so a known device is still found after the cap is reached.
  auto it = byUuid_.find(uuid);
  if (it != byUuid_.end()) return &it->second;
  // New UUIDs are refused when empty, longer than 128 characters or once 10000 devices are
  // tracked; each refusal counts in untracked_.
  if (uuid.empty() || uuid.size() > kMaxUuid || byUuid_.size() >= kMaxDevices) {
    ++untracked_;
    return nullptr;
  }
  Device &d = byUuid_[uuid];
  d.uuid = uuid;
  d.digest = md5Hex(uuid);
  d.firstSeen = time;
  // byDigest_ lets speed-test requests, which carry only the digest, be matched to the device.
  byDigest_[d.digest] = uuid;
  // The pointer stays valid because std::map never moves its elements on insert.
  order_.push_back(&d);
  return &d;
}

const Device *Devices::find(const std::string &uuid) const {
  auto it = byUuid_.find(uuid);
  return it == byUuid_.end() ? nullptr : &it->second;
}

void Devices::add(Exchange &e, double rate) {
  JsonPtr msg;
  if (e.method == "SpeedRequest" || e.method == "Download") {
    e.kind = e.method;
    // The digest ends the path of both; a speed request also carries it.
    auto it = byDigest_.find(e.path.substr(e.path.rfind('/') + 1));
    // A digest not yet known, because the device has sent no management message, leaves the uuid
    // empty and nothing is tracked.
    if (it != byDigest_.end()) e.uuid = it->second;
  } else {
    msg.reset(json_tokener_parse(e.body.c_str()));
    if (msg && json_object_is_type(msg.get(), json_type_array) &&
        json_object_array_length(msg.get()) > 0) {
      json_object *id = json_object_array_get_idx(msg.get(), 0);
      if (json_object_is_type(id, json_type_string)) e.uuid = json_object_get_string(id);
    }
    e.kind = kindOf(e.method, e.body);
  }
  Device *d = e.uuid.empty() ? nullptr : track(e.uuid, e.time);
  if (!d) return;
  d->lastSeen = e.time;
  ++d->exchanges;
  d->lastKind = e.kind;
  d->lastStatus = e.status;
  if (failed(e.status)) ++d->failed;

  // The call is the second array element; for speed-test requests msg is empty and call is null.
  json_object *call = element(msg.get(), 1);
  if (e.kind == "Inform0" || e.kind == "Inform") {
    d->lastInform = e.time;
    // Inform0 updates lastInform but only periodic informs count toward informs.
    if (e.kind == "Inform") ++d->informs;
    takeSections(*d, member(call, "Params", json_type_object), e);
    // The registration id the simulator gave, from its own answer.
    JsonPtr answer(json_tokener_parse(e.answer.c_str()));
    json_object *verdict = element(answer.get(), 1);
    json_object *code = member(verdict, "Code", json_type_int);
    std::string regId = stringMember(verdict, "RegID");
    // The registration id is taken only from a 2xx answer with Code 0 and a non-empty RegID;
    // otherwise the previous one stays.
    if (ok(e.status) && code && json_object_get_int(code) == 0 && !regId.empty()) {
      d->regId = regId;
      d->regIdTime = e.time;
    }
  } else if (e.kind == "GetResponse") {
    takeSections(*d, member(call, "Result", json_type_object), e);
  } else if (e.kind == "SpeedRequest") {
    // A speed request resets the count and each Download adds one, so request, three downloads,
    // result stores downloads 3.
    d->downloads = 0;
  } else if (e.kind == "Download") {
    ++d->downloads;
  } else if (e.kind == "SpeedResult" || e.kind == "TraceResult") {
    json_object *qorbe =
        member(member(call, "Params", json_type_object), "QORBE", json_type_object);
    bool speed = e.kind == "SpeedResult";
    json_object *result =
        member(qorbe, speed ? "SiteSpeedResult" : "TraceRouteResult", json_type_object);
    // Without the result section, the previous speed or trace entry is kept.
    if (!result) return;
    JsonPtr diag = diagnostic(call, result, e);
    if (speed) {
      // rate is the pace in force when the result arrived, not when the test ran.
      json_object_object_add(diag.get(), "rate", json_object_new_double(rate));
      json_object_object_add(diag.get(), "downloads", json_object_new_int(d->downloads));
    }
    (speed ? d->speed : d->trace) = std::move(diag);
  }
}

json_object *Devices::summary(const Device &d) {
  json_object *o = json_object_new_object();
  json_object_object_add(o, "uuid", json_object_new_string(d.uuid.c_str()));
  json_object_object_add(o, "digest", json_object_new_string(d.digest.c_str()));
  auto info = [&](const char *key) {
    json_object *v = member(d.info.get(), key, json_type_string);
    return v ? shared(v) : nullptr;
  };
  // A missing or non-string ModelStr or SerialNum comes out as null.
  json_object_object_add(o, "model", info("ModelStr"));
  json_object_object_add(o, "serial", info("SerialNum"));
  json_object_object_add(o, "regId",
                         d.regId.empty() ? nullptr : json_object_new_string(d.regId.c_str()));
  addTime(o, "regIdTime", d.regIdTime);
  addTime(o, "firstSeen", d.firstSeen);
  addTime(o, "lastSeen", d.lastSeen);
  addTime(o, "lastInform", d.lastInform);
  json_object_object_add(o, "exchanges", json_object_new_int(d.exchanges));
  json_object_object_add(o, "informs", json_object_new_int(d.informs));
  json_object_object_add(o, "failed", json_object_new_int(d.failed));
  json_object_object_add(o, "lastKind", json_object_new_string(d.lastKind.c_str()));
  json_object_object_add(o, "lastStatus", json_object_new_int(d.lastStatus));
  json_object_object_add(o, "located", json_object_new_boolean(d.locationA || d.locationB));
  return o;
}

json_object *Devices::detail(const Device &d) {
  json_object *o = summary(d);
  // detail extends summary; absent sections and locations are written as null.
  json_object_object_add(o, "info", shared(d.info.get()));
  json_object_object_add(o, "counters", shared(d.counters.get()));
  addTime(o, "countersTime", d.countersTime);
  json_object *locations = json_object_new_object();
  json_object_object_add(locations, "A", shared(d.locationA.get()));
  json_object_object_add(locations, "B", shared(d.locationB.get()));
  json_object_object_add(o, "locations", locations);
  json_object_object_add(o, "speed", shared(d.speed.get()));
  json_object_object_add(o, "trace", shared(d.trace.get()));
  return o;
}

}  // namespace qsim
