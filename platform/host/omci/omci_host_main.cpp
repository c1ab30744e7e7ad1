// omci_host: the host's stand-in for the OMCI management daemon.  Loads
// libomci_gos (and sets its gLogLevel), loads each managed-entity plug-in,
// gives it a table index through mibTable_init, then runs the OLT's
// commands one a line from standard input or a script.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef OMCI_GOS_BUILT
#define OMCI_GOS_BUILT "libomci_gos.so.0"
#endif

#include "omci_host.h"
#include "omci_mib.h"

namespace {

void usage() {
  std::fputs(
      "usage: omci_host [-e] [-l LEVEL] [-g LIBOMCI_GOS] [-f SCRIPT] PLUGIN.so...\n"
      "  -e  echo each command before its results\n"
      "  -l  gLogLevel to start with (default 0)\n"
      "  -g  the support library to load (default: the one built with omci_host)\n"
      "  -f  read commands from SCRIPT instead of standard input\n",
      stderr);
}

const char *baseName(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Reads one line of at most OMCI_HOST_LINE_MAX bytes.  Returns false at the
// end of input; `tooLong` tells that the rest of an overlong line was dropped.
bool readLine(FILE *in, std::string &line, bool &tooLong) {
  line.clear();
  tooLong = false;
  int c;
  bool any = false;
  while ((c = std::getc(in)) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (line.size() < OMCI_HOST_LINE_MAX)
      line += static_cast<char>(c == '\0' ? ' ' : c);
    else
      tooLong = true;
  }
  return any;
}

}  // namespace

int main(int argc, char **argv) {
  bool echo = false;
  long level = 0;
  const char *gos = nullptr;
  const char *script = nullptr;
  int opt;
  while ((opt = getopt(argc, argv, "el:g:f:h")) != -1) {
    switch (opt) {
      case 'e':
        echo = true;
        break;
      case 'l': {
        char *end = nullptr;
        level = std::strtol(optarg, &end, 10);
        if (end == optarg || *end != '\0' || level < INT32_MIN || level > INT32_MAX) {
          usage();
          return 2;
        }
        break;
      }
      case 'g':
        gos = optarg;
        break;
      case 'f':
        script = optarg;
        break;
      default:
        usage();
        return 2;
    }
  }
  FILE *in = stdin;
  if (script != nullptr) {
    in = std::fopen(script, "re");
    if (in == nullptr) {
      std::perror(script);
      return 2;
    }
  }
  // Line by line, so that the daemon's and the plug-ins' lines stay in order.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  // The support library first, global, so that every plug-in reads its gLogLevel.
  // Unless told otherwise, the one built beside this program, then the
  // loader's search (which a sanitizer's dlopen does not make from here).
  void *gosHandle = nullptr;
  if (gos != nullptr) {
    gosHandle = dlopen(gos, RTLD_NOW | RTLD_GLOBAL);
  } else {
    for (const char *candidate : {OMCI_GOS_BUILT, "libomci_gos.so.0", "libomci_gos.so"}) {
      gos = candidate;
      if ((gosHandle = dlopen(gos, RTLD_NOW | RTLD_GLOBAL)) != nullptr) break;
    }
  }
  if (gosHandle == nullptr) {
    std::printf("error: cannot load %s: %s\n", gos, dlerror());
  } else if (auto *logLevel = static_cast<int32_t *>(dlsym(RTLD_DEFAULT, "gLogLevel"))) {
    *logLevel = static_cast<int32_t>(level);
  } else {
    std::printf("error: %s has no gLogLevel\n", gos);
  }

  MIB_TABLE_INDEX next = 1;
  std::vector<void *> loaded;
  for (int i = optind; i < argc; ++i) {
    const char *name = baseName(argv[i]);
    void *plugin = dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
      std::printf("error: cannot load plug-in %s: %s\n", name, dlerror());
      continue;
    }
    // A plug-in keeps one table index: a second mibTable_init would move it.
    if (std::find(loaded.begin(), loaded.end(), plugin) != loaded.end()) {
      std::printf("error: plug-in %s is loaded already\n", name);
      continue;
    }
    loaded.push_back(plugin);
    using Init = int (*)(MIB_TABLE_INDEX);
    auto init = reinterpret_cast<Init>(dlsym(plugin, "mibTable_init"));
    if (init == nullptr) {
      std::printf("error: plug-in %s has no mibTable_init\n", name);
      continue;
    }
    const MIB_TABLE_INDEX index = next++;
    const int rc = init(index);
    const char *table = MIB_GetTableName(index);
    if (std::strcmp(table, "?") == 0)
      std::printf("error: plug-in %s registered no table (mibTable_init %d)\n", name, rc);
    else
      std::printf("plugin %s: table %u %s\n", name, index, table);
  }

  std::string line;
  bool tooLong = false;
  while (readLine(in, line, tooLong)) {
    // Echo commands only: a transcript needs no comments or blank lines.
    const size_t first = line.find_first_not_of(" \t\r");
    if (echo && first != std::string::npos && line[first] != '#') {
      char *shown = omci_host_shown_line(line.c_str());
      std::printf("> %s%s\n", shown != nullptr ? shown : "(line not shown)", tooLong ? "..." : "");
      std::free(shown);
    }
    if (tooLong) {
      std::printf("error: line longer than %d bytes\n", OMCI_HOST_LINE_MAX);
      continue;
    }
    if (omci_host_exec(stdout, line.c_str()) == 2) break;
  }
  if (in != stdin) std::fclose(in);
  return 0;
}
