// A build without the dashboard's bundle (no Node.js, or a cross build):
// the API still answers; the page says where it is.
#include <cstring>

#include "assets.h"

namespace qsim {

const Asset *findAsset(const std::string &path) {
  static const char kPage[] =
      "<!doctype html><html lang=en><meta charset=utf-8><title>qorbe_sim</title>"
      "<p>This qorbe_sim was built without the dashboard's page (no Node.js at build time). "
      "Its API answers: <a href=/api/state>/api/state</a>.";
  static const Asset kIndex = {"/", "text/html; charset=utf-8", kPage, sizeof kPage - 1};
  return path == "/" ? &kIndex : nullptr;
}

}  // namespace qsim
