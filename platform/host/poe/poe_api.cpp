// The poe_ calls over the simulated controller.  Each call opens the state
// file, locks it against the other processes, reads the settings, acts, and
// writes them back when it changed them: pwrtool and the PoE plug-ins of the
// OMCI daemon so see one controller.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "gw_export.h"
#include "host_journal.h"
#include "poe.h"
#include "poe_state.h"

namespace {

using poe::Settings;

// Every poe_ call returns 0 on success and this value on any failure: a bad port, mode or
// standard, a null output pointer, a state file that cannot be opened or locked, or a write that
// does not complete.
constexpr int kFail = -1;

// The POE_STATE environment variable wins when it is set and non-empty, otherwise the fixed path;
// it is read afresh on every call, so the damage message names the same file the constructor
// opened only while the environment is unchanged.
const char *statePath() {
  const char *env = std::getenv("POE_STATE");
  return env != nullptr && env[0] != '\0' ? env : "/var/run/poe.state";
}

// The controller, locked for the duration of one call.
class Controller {
 public:
  // Opens the state file, creating it if absent, then blocks on an exclusive flock until any other
  // process holding it lets go, so each call sees and writes one consistent state; if open or
  // flock fails, fd_ stays -1 and ok() reports false.
  Controller() {
    fd_ = open(statePath(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    if (flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    // One byte more than a state is read so that a longer file yields n = 33, which decode rejects
    // because the size must be exactly kStateSize.
    uint8_t bytes[poe::kStateSize + 1];
    const ssize_t n = pread(fd_, bytes, sizeof bytes, 0);
    // An empty file (n = 0) or a failed read (n < 0) also falls through to the defaults, but
    // without the message.
    if (n > 0 && poe::decode(bytes, static_cast<size_t>(n), settings)) return;
    if (n > 0)
      std::fprintf(stderr, "poe: %s is damaged; the controller starts from its defaults\n",
                   statePath());
    // The defaults are set explicitly and fresh_ marks them as not yet written, so the destructor
    // stores them if the call itself never commits.
    settings = Settings{};
    fresh_ = true;
  }
  // Writing the defaults happens before close, while the lock is still held; the result of that
  // commit is ignored, so a call can still report success with an unwritten file.
  ~Controller() {
    if (fd_ < 0) return;
    if (fresh_) (void)commit();
    close(fd_);  // releases the lock
  }
  Controller(const Controller &) = delete;
  Controller &operator=(const Controller &) = delete;

  bool ok() const { return fd_ >= 0; }
  // Truncating to 32 bytes drops any trailing bytes of a longer file. fresh_ is cleared even when
  // the write fails, so the destructor does not retry.
  bool commit() {
    uint8_t bytes[poe::kStateSize];
    poe::encode(settings, bytes);
    fresh_ = false;
    return pwrite(fd_, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes) &&
           ftruncate(fd_, sizeof bytes) == 0;
  }

  Settings settings;

 private:
  int fd_ = -1;
  bool fresh_ = false;
};

// The port is checked before the file is opened, so an out-of-range port (4 or more with four
// ports) fails without touching the state. The callback receives the port's record from a fresh
// measure of the stored settings.
template <typename Read>
int readPort(uint32_t port, Read read) {
  if (port >= poe::kPorts) return kFail;
  Controller c;
  if (!c.ok()) return kFail;
  read(poe::measure(c.settings).ports[port]);
  return 0;
}

// Any value other than disable or normal prints as forceon; decode keeps stored modes no larger
// than POE_MODE_FORCE_ON.
const char *modeName(uint8_t m) {
  return m == POE_MODE_DISABLE ? "disable" : m == POE_MODE_NORMAL ? "normal" : "forceon";
}

// Any value other than the three named results prints as "-".
const char *detectName(uint8_t d) {
  switch (d) {
    case POE_DETECT_VALID:
      return "valid";
    case POE_DETECT_OPEN:
      return "open";
    case POE_DETECT_SHORT:
      return "short";
    default:
      return "-";
  }
}

}  // namespace

extern "C" {

// Only opens and locks the file: a missing or damaged state gets the defaults written by the
// destructor, and initialised is left as it was.
GW_EXPORT int poe_conf_init(void) {
  host_journal_add("poe_conf_init()");
  Controller c;
  return c.ok() ? 0 : kFail;
}

// measure detects and powers no port until initialised is set, so nothing is on before this call.
GW_EXPORT int poe_init(void) {
  host_journal_add("poe_init()");
  Controller c;
  if (!c.ok()) return kFail;
  c.settings.initialised = true;
  return c.commit() ? 0 : kFail;
}

// Restoring the defaults also clears initialised, so every port goes unpowered until poe_init is
// called again.
GW_EXPORT int poe_reset(void) {
  host_journal_add("poe_reset()");
  Controller c;
  if (!c.ok()) return kFail;
  c.settings = Settings{};
  return c.commit() ? 0 : kFail;
}

// Values kept in tenths print as whole.tenth: a supply of 537 prints as 53.7 V.
GW_EXPORT int poe_dump(void) {
  host_journal_add("poe_dump()");
  Controller c;
  if (!c.ok()) return kFail;
  const Settings &s = c.settings;
  const poe::Live live = poe::measure(s);
  std::printf(
      "PoE controller: %s, power limit %u W, supply %u.%u V, delivering %u.%u W, "
      "temperature limit %u C\n",
      s.initialised ? "initialised" : "not initialised", s.powerLimit, live.supplyVoltage / 10,
      live.supplyVoltage % 10, live.delivered / 10, live.delivered % 10, s.temperLimit);
  std::printf("port  std  mode     power  detect  class  class-mA  request-W  mA    V     C\n");
  for (size_t i = 0; i < poe::kPorts; ++i) {
    const poe::Port &p = live.ports[i];
    // A 4-byte buffer holds up to three digits and the terminator.
    char cls[4] = "-";
    if (p.classResult != POE_CLASS_NONE) std::snprintf(cls, sizeof cls, "%u", p.classResult);
    // Ports are shown numbered from 1, while the poe_ calls take them from 0.
    std::printf("%-4zu  %-3s  %-7s  %-5s  %-6s  %-5s  %-8u  %3u.%u      %-4u  %2u.%u  %u\n", i + 1,
                p.standard == POE_STD_AT ? "at" : "af", modeName(p.mode),
                p.powerStatus ? "on" : "off", detectName(p.detectResult), cls, p.classCurrent,
                p.requestPower / 10, p.requestPower % 10, p.current, p.voltage / 10, p.voltage % 10,
                p.temperature);
  }
  // The flush makes the table appear at once even when stdout is a pipe or file and therefore
  // fully buffered.
  std::fflush(stdout);
  return 0;
}

// The limit is not range-checked; measure compares it, in watts, against requests kept in tenths
// of a watt.
GW_EXPORT int poe_set_power_limit(uint16_t watts) {
  host_journal_add("poe_set_power_limit(%u)", watts);
  Controller c;
  if (!c.ok()) return kFail;
  c.settings.powerLimit = watts;
  return c.commit() ? 0 : kFail;
}

// The file is opened before pWatts is checked, so even a null pointer can cause defaults to be
// written to a damaged state.
GW_EXPORT int poe_get_power_limit(uint16_t *pWatts) {
  host_journal_add("poe_get_power_limit()");
  Controller c;
  if (!c.ok() || pWatts == nullptr) return kFail;
  *pWatts = c.settings.powerLimit;
  return 0;
}

// The voltage is not stored: it is recomputed by measure from the current settings, in tenths of a
// volt.
GW_EXPORT int poe_get_supply_voltage(uint16_t *pVoltage) {
  host_journal_add("poe_get_supply_voltage()");
  Controller c;
  if (!c.ok() || pVoltage == nullptr) return kFail;
  *pVoltage = poe::measure(c.settings).supplyVoltage;
  return 0;
}

GW_EXPORT int poe_get_temper_limit(uint16_t *pDegrees) {
  host_journal_add("poe_get_temper_limit()");
  Controller c;
  if (!c.ok() || pDegrees == nullptr) return kFail;
  *pDegrees = c.settings.temperLimit;
  return 0;
}

// Arguments are checked before the file is opened, so a bad port or mode leaves the state
// untouched; port is counted from 0.
GW_EXPORT int poe_set_port_work_mode(uint32_t port, uint8_t mode) {
  host_journal_add("poe_set_port_work_mode(%u, %u)", port, mode);
  if (port >= poe::kPorts || mode > POE_MODE_FORCE_ON) return kFail;
  Controller c;
  if (!c.ok()) return kFail;
  c.settings.mode[port] = mode;
  return c.commit() ? 0 : kFail;
}

GW_EXPORT int poe_set_af_at_mode(uint32_t port, uint8_t standard) {
  host_journal_add("poe_set_af_at_mode(%u, %u)", port, standard);
  if (port >= poe::kPorts || standard > POE_STD_AT) return kFail;
  Controller c;
  if (!c.ok()) return kFail;
  c.settings.standard[port] = standard;
  return c.commit() ? 0 : kFail;
}

// A null out fails before readPort runs, so the state file is not opened; the lambda copies one
// member of the measured port.
#define POE_PORT_GETTER(name, type, member)                                \
  GW_EXPORT int name(uint32_t port, type *out) {                           \
    host_journal_add(#name "(%u)", port);                                  \
    if (out == nullptr) return kFail;                                      \
    return readPort(port, [out](const poe::Port &p) { *out = p.member; }); \
  }

// Units follow Port: classCurrent and current in mA, requestPower in 0.1 W, voltage in 0.1 V,
// temperature in degrees C.
POE_PORT_GETTER(poe_get_port_std, uint8_t, standard)
POE_PORT_GETTER(poe_get_port_mode, uint8_t, mode)
POE_PORT_GETTER(poe_get_port_power_status, uint8_t, powerStatus)
POE_PORT_GETTER(poe_get_port_detect_result, uint8_t, detectResult)
POE_PORT_GETTER(poe_get_port_class_current, uint16_t, classCurrent)
POE_PORT_GETTER(poe_get_port_class_result, uint8_t, classResult)
POE_PORT_GETTER(poe_get_port_pd_req_power, uint16_t, requestPower)
POE_PORT_GETTER(poe_get_port_poll_current, uint16_t, current)
POE_PORT_GETTER(poe_get_port_poll_voltage, uint16_t, voltage)
POE_PORT_GETTER(poe_get_port_poll_temper, uint16_t, temperature)

}  // extern "C"
