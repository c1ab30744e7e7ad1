/*
 * Reads the speed-test hosts from the environment, falling back to the built-in default when a
 * variable is unset or fails acceptable.
 */
#include "settings.h"

#include <cstdlib>
#include <cstring>

#include "log.h"

namespace qorbe::settings {
namespace {

// "http://" + host + "/speedtest/" + 32 digits must fit 255 characters.
constexpr size_t kMaxHost = 255 - 7 - 11 - 32;

bool acceptable(const char *host) {
  size_t len = std::strlen(host);
  // kMaxHost works out to 205, so a 205-character host passes and a 206-character one does not.
  // The character set admits names, IPv4 and bracketed IPv6 addresses with a port. A leading '-'
  // is refused.
  if (len == 0 || len > kMaxHost) return false;
  for (const char *c = host; *c; ++c) {
    bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
              std::strchr(".-:[]_", *c) != nullptr;
    if (!ok) return false;
  }
  return host[0] != '-';
}

std::string fromEnv(const char *name, const char *fallback) {
  const char *value = std::getenv(name);
  if (!value) return fallback;
  if (!acceptable(value)) {
    log("ignoring %s: not a host name; using %s\n", name, fallback);
    return fallback;
  }
  return value;
}

}  // namespace

std::string speedHost() { return fromEnv("QORBE_SPEED_HOST", "127.0.0.1:18090"); }
std::string speedBackupHost() { return fromEnv("QORBE_SPEED_BACKUP_HOST", "127.0.0.1:18091"); }

}  // namespace qorbe::settings
