// Loads a real plug-in (me_*.so from the build) into this process the way the
// daemon does, against the framework stand-in.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_journal.h"
#include "omci_host.h"
#include "omci_mib.h"
#include "run.h"

namespace metest {

struct Plugin {
  void *handle = nullptr;
  MIB_TABLE_INDEX index = 0;

  template <typename T>
  T *sym(const char *name) const {
    return reinterpret_cast<T *>(dlsym(handle, name));
  }
  MIB_DRV_CFG_FUNC drvCfg(const char *name) const {
    return reinterpret_cast<MIB_DRV_CFG_FUNC>(dlsym(handle, name));
  }
};

// dlopens build/omci_me/FILE and gives it table index `index`.
inline Plugin load(const std::string &file, MIB_TABLE_INDEX index) {
  Plugin p;
  const std::string path = gwtest::built("omci_me/" + file);
  p.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(p.handle, nullptr) << dlerror();
  if (p.handle == nullptr) return p;
  p.index = index;
  auto init = reinterpret_cast<int (*)(MIB_TABLE_INDEX)>(dlsym(p.handle, "mibTable_init"));
  EXPECT_NE(init, nullptr);
  if (init != nullptr) {
    EXPECT_EQ(init(index), 0);
  }
  return p;
}

// Runs daemon command lines; their results, as the OLT's side sees them.
inline std::string exec(const std::string &lines) {
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  for (const std::string &line : gwtest::lines(lines)) (void)omci_host_exec(out, line.c_str());
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  return s;
}

// The platform calls noted since the last look, then forgets them.
inline std::vector<std::string> calls() {
  std::vector<std::string> seen = gwtest::lines(host_journal_text());
  host_journal_clear();
  return seen;
}

}  // namespace metest
