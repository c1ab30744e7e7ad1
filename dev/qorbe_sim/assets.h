// The dashboard's page, script and style, bundled at build time from npm
// packages pinned by a lockfile and built into the program: nothing is
// fetched when it runs.
#pragma once

#include <cstddef>
#include <string>

namespace qsim {

struct Asset {
  const char *path;  // "/", "/app.js", ...
  const char *type;  // its Content-Type
  const char *data;
  size_t size;
};

// The asset served at `path`, or nothing.
const Asset *findAsset(const std::string &path);

}  // namespace qsim
