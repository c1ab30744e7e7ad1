// The simulated controller: its settings, kept in a state file that every
// process using the library shares, and the live values they lead to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace poe {

inline constexpr size_t kPorts = 4;

// What the controller remembers between calls.
struct Settings {
  bool initialised = false;
  uint16_t powerLimit = 120;                         // W
  uint16_t temperLimit = 85;                         // degrees C
  std::array<uint8_t, kPorts> standard{1, 1, 1, 1};  // POE_STD_AT
  std::array<uint8_t, kPorts> mode{1, 1, 1, 1};      // POE_MODE_NORMAL
};

// The state file: 32 bytes, numbers big-endian.
//   0  4  magic "PoE1"      12  8  per port: standard, mode
//   4  1  version (1)       20  8  zero
//   5  1  initialised       28  4  FNV-1a of bytes 0 to 27
//   6  2  power limit
//   8  2  temperature limit
//  10  2  zero
inline constexpr size_t kStateSize = 32;
void encode(const Settings &s, uint8_t (&out)[kStateSize]);
// False when the bytes are not a state this library wrote.
bool decode(const uint8_t *bytes, size_t size, Settings &s);

struct Port {
  uint8_t standard = 0, mode = 0;
  uint8_t powerStatus = 0, detectResult = 0, classResult = 0;
  uint16_t classCurrent = 0;  // mA
  uint16_t requestPower = 0;  // 0.1 W
  uint16_t current = 0;       // mA
  uint16_t voltage = 0;       // 0.1 V
  uint16_t temperature = 0;   // degrees C
};

struct Live {
  uint16_t supplyVoltage = 0;  // 0.1 V
  uint16_t delivered = 0;      // 0.1 W
  std::array<Port, kPorts> ports;
};

// The live values of a controller with these settings and the bench's
// powered devices (a class 4 camera on port 1, a class 2 phone on port 2,
// a class 3 access point on port 3, nothing on port 4).
Live measure(const Settings &s);

}  // namespace poe
