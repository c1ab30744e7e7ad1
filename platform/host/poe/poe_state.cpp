/*
 * Turns Settings into the 32-byte state file image and back, and derives live controller readings
 * from the settings and a fixed bench of devices. decode accepts only what encode could have
 * written: the magic, the version, a matching checksum and in-range fields. measure reads nothing
 * but its argument and constant tables, so every process with the same settings sees the same
 * values.
 */
#include "poe_state.h"

#include <cstring>

#include "byte_order.h"
#include "poe.h"

namespace poe {

namespace {

constexpr uint8_t kMagic[4] = {'P', 'o', 'E', '1'};
constexpr uint8_t kVersion = 1;

// Standard 32-bit FNV-1a, using its usual offset basis and prime.
uint32_t fnv1a(const uint8_t *p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// A powered device on the bench: its class and what it draws once powered.
struct Device {
  bool present;
  uint8_t pdClass;
  uint16_t draw;  // 0.1 W
};
// Indexed by port from 0; the fourth port has no device.
constexpr Device kBench[kPorts] = {{true, 4, 180}, {true, 2, 52}, {true, 3, 104}, {false, 0, 0}};

// Per class: current drawn during classification (mA), power requested (0.1 W).
constexpr uint16_t kClassCurrent[5] = {2, 10, 18, 28, 40};
constexpr uint16_t kClassPower[5] = {130, 40, 70, 130, 255};

constexpr uint16_t kNominalSupply = 540;  // 54.0 V
constexpr uint16_t kCableDrop = 5;        // 0.5 V
constexpr uint16_t kAmbient = 30;         // degrees C

}  // namespace

void encode(const Settings &s, uint8_t (&out)[kStateSize]) {
  // Zeroing first keeps the reserved bytes 10-11 and 20-27 at zero, so the checksum depends on the
  // settings alone.
  std::memset(out, 0, sizeof out);
  std::memcpy(out, kMagic, sizeof kMagic);
  out[4] = kVersion;
  out[5] = s.initialised ? 1 : 0;
  gw::store_be16(out + 6, s.powerLimit);
  gw::store_be16(out + 8, s.temperLimit);
  for (size_t i = 0; i < kPorts; ++i) {
    out[12 + 2 * i] = s.standard[i];
    out[13 + 2 * i] = s.mode[i];
  }
  gw::store_be32(out + 28, fnv1a(out, 28));
}

bool decode(const uint8_t *bytes, size_t size, Settings &s) {
  if (bytes == nullptr || size != kStateSize) return false;
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0 || bytes[4] != kVersion) return false;
  if (gw::load_be32(bytes + 28) != fnv1a(bytes, 28)) return false;
  // Decoding goes into a local copy, so s is left unchanged on any rejection.
  Settings d;
  if (bytes[5] > 1) return false;
  d.initialised = bytes[5] == 1;
  d.powerLimit = gw::load_be16(bytes + 6);
  d.temperLimit = gw::load_be16(bytes + 8);
  for (size_t i = 0; i < kPorts; ++i) {
    d.standard[i] = bytes[12 + 2 * i];
    d.mode[i] = bytes[13 + 2 * i];
    if (d.standard[i] > POE_STD_AT || d.mode[i] > POE_MODE_FORCE_ON) return false;
  }
  s = d;
  return true;
}

// With the defaults and initialised set, ports 0-2 request 255, 40 and 130 (in 0.1 W), 425 in all,
// which fits the 1200 budget. They draw 336, so delivered is 33.6 W, the supply is 540-3=537, each
// port gets 532, and port 0 shows 180000/532=338 mA at 30+9=39 C.
Live measure(const Settings &s) {
  Live live;
  uint32_t allocated = 0;  // 0.1 W of the budget given to powered ports
  uint32_t drawn = 0;      // 0.1 W actually drawn
  for (size_t i = 0; i < kPorts; ++i) {
    Port &p = live.ports[i];
    const Device &d = kBench[i];
    p.standard = s.standard[i];
    p.mode = s.mode[i];
    p.classResult = POE_CLASS_NONE;
    if (!s.initialised || s.mode[i] == POE_MODE_DISABLE) continue;
    if (d.present) {
      p.detectResult = POE_DETECT_VALID;
      p.classResult = d.pdClass;
      p.classCurrent = kClassCurrent[d.pdClass];
      p.requestPower = kClassPower[d.pdClass];
    } else {
      p.detectResult = POE_DETECT_OPEN;
    }
    bool powered;
    if (s.mode[i] == POE_MODE_FORCE_ON) {
      powered = true;  // forced: no detection, classification or budget check
    } else {
      // Class 4 needs an AT port. Budget goes to ports in order, including forced ones: with a 30
      // W limit, port 0 (255) and port 1 (295 in all) fit, but port 2 would reach 425 and stays
      // off.
      const bool classFits = d.pdClass < 4 || s.standard[i] == POE_STD_AT;
      powered = d.present && classFits &&
                allocated + p.requestPower <= static_cast<uint32_t>(s.powerLimit) * 10;
    }
    if (!powered) continue;
    p.powerStatus = 1;
    allocated += p.requestPower;
    if (d.present) drawn += d.draw;
  }
  live.delivered = static_cast<uint16_t>(drawn);
  // The supply sags a little under load.
  live.supplyVoltage = static_cast<uint16_t>(kNominalSupply - drawn / 100);
  for (size_t i = 0; i < kPorts; ++i) {
    Port &p = live.ports[i];
    p.temperature = kAmbient;
    if (p.powerStatus == 0) continue;
    p.voltage = static_cast<uint16_t>(live.supplyVoltage - kCableDrop);
    if (kBench[i].present) {
      // Tenths of a watt times 1000, divided by tenths of a volt, gives mA.
      p.current = static_cast<uint16_t>(kBench[i].draw * 1000u / p.voltage);
      p.temperature = static_cast<uint16_t>(kAmbient + kBench[i].draw / 20);
    }
  }
  return live;
}

}  // namespace poe
