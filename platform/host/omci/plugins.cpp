/*
 * Loads the support library into the global symbol scope and sets its exported gLogLevel. Then it
 * loads each managed-entity plug-in locally and calls its mibTable_init with consecutive table
 * indexes starting at 1. Every outcome is one line on out, and the caller's tableName callback
 * tells which table an index ended up naming. A plug-in that fails to load, is a repeat, or lacks
 * mibTable_init takes no index.
 */
#include "plugins.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#ifndef OMCI_GOS_BUILT
#define OMCI_GOS_BUILT "libomci_gos.so.0"
#endif

namespace omci {

namespace {

const char *baseName(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

void loadSupportLibrary(const char *path, int32_t level, FILE *out) {
  // Unless told otherwise, the one built beside this program, then the
  // loader's search (which a sanitizer's dlopen does not make from here).
  void *handle = nullptr;
  if (path != nullptr) {
    handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  } else {
    // The first candidate is the build-time name. With the default definition it equals the plain
    // soname, so that name is simply tried twice.
    for (const char *candidate : {OMCI_GOS_BUILT, "libomci_gos.so.0", "libomci_gos.so"}) {
      path = candidate;
      if ((handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL)) != nullptr) break;
    }
  }
  if (handle == nullptr) {
    std::fprintf(out, "error: cannot load %s: %s\n", path, dlerror());
  } else if (auto *logLevel = static_cast<int32_t *>(dlsym(RTLD_DEFAULT, "gLogLevel"))) {
    *logLevel = level;
  } else {
    std::fprintf(out, "error: %s has no gLogLevel\n", path);
  }
}

void loadPlugins(const std::vector<const char *> &paths, FILE *out,
                 const std::function<const char *(MIB_TABLE_INDEX)> &tableName) {
  MIB_TABLE_INDEX next = 1;
  std::vector<void *> loaded;
  for (const char *path : paths) {
    const char *name = baseName(path);
    void *plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
      std::fprintf(out, "error: cannot load plug-in %s: %s\n", name, dlerror());
      continue;
    }
    // A plug-in keeps one table index: a second mibTable_init would move it.
    if (std::find(loaded.begin(), loaded.end(), plugin) != loaded.end()) {
      std::fprintf(out, "error: plug-in %s is loaded already\n", name);
      continue;
    }
    loaded.push_back(plugin);
    using Init = int (*)(MIB_TABLE_INDEX);
    auto init = reinterpret_cast<Init>(dlsym(plugin, "mibTable_init"));
    if (init == nullptr) {
      std::fprintf(out, "error: plug-in %s has no mibTable_init\n", name);
      continue;
    }
    // next advances only once mibTable_init has been found, so indexes stay dense over the
    // plug-ins actually initialised. rc is printed only when no table appeared for the index.
    const MIB_TABLE_INDEX index = next++;
    const int rc = init(index);
    const char *table = tableName(index);
    if (table == nullptr)
      std::fprintf(out, "error: plug-in %s registered no table (mibTable_init %d)\n", name, rc);
    else
      std::fprintf(out, "plugin %s: table %u %s\n", name, index, table);
  }
}

}  // namespace omci
