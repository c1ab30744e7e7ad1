// The call journal: one process-wide text, guarded by a mutex because a
// plug-in's worker threads may call a stand-in too.
#include "host_journal.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "gw_export.h"

namespace {

std::mutex gMutex;
std::string gText;
bool gFull = false;
std::atomic<bool> gOn{false};

}  // namespace

extern "C" {

GW_EXPORT void host_journal_enable(int on) { gOn.store(on != 0); }

GW_EXPORT void host_journal_add(const char *format, ...) {
  if (!gOn.load() || format == nullptr) return;
  char line[512];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n < 0) return;
  std::lock_guard<std::mutex> lock(gMutex);
  if (gFull) return;
  if (gText.size() + sizeof line + 32 > HOST_JOURNAL_CAP) {
    gText += "... journal full\n";
    gFull = true;
    return;
  }
  gText += line;
  gText += '\n';
}

GW_EXPORT const char *host_journal_text(void) {
  std::lock_guard<std::mutex> lock(gMutex);
  return gText.c_str();
}

GW_EXPORT void host_journal_clear(void) {
  std::lock_guard<std::mutex> lock(gMutex);
  gText.clear();
  gFull = false;
}

}  // extern "C"
