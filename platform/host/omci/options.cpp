/*
 * Reads and checks what the command line points at: decimal numbers within a range, files up to a
 * byte limit, and key files. readKeyFile builds on readSmallFile with a 256-byte limit, then hands
 * the text to parseKey. Each failure leaves a reason in why that names the file.
 */
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace omci {

bool parseNumber(const char *text, long low, long high, long &value) {
  char *end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && errno == 0 && value >= low && value <= high;
}

bool readSmallFile(const char *path, size_t max, std::string &text, std::string &why) {
  FILE *f = std::fopen(path, "re");
  if (f == nullptr) {
    why = std::string(path) + ": " + std::strerror(errno);
    return false;
  }
  text.clear();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= max) text.append(buf, n);
  std::fclose(f);
  if (text.size() <= max) return true;
  why = std::string(path) + ": longer than " + std::to_string(max) + " bytes";
  return false;
}

bool readKeyFile(const char *path, Key &key, std::string &why) {
  std::string text;
  if (!readSmallFile(path, 256, text, why)) return false;
  if (parseKey(text, key)) return true;
  why = std::string(path) + ": not a key of 32 hex digits";
  return false;
}

}  // namespace omci
