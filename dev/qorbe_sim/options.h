// The simulator's command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "faults.h"

namespace qsim {

extern const char *const kUsage;

struct Options {
  std::string host = "127.0.0.1";
  int port = 18080;
  int backupPort = 18081;
  bool refusePrimary = false, refuseBackup = false;
  std::string record, ready;
  std::deque<std::string> steps;
  std::string then = "auto";
  // The speed-test server.
  int speedPort = 18090;
  int speedBackupPort = 18091;
  std::string secondHost = "127.0.0.2";
  int secondPort = 18092;
  bool speedRefusePrimary = false, speedRefuseBackup = false;
  std::deque<std::string> speedSteps;
  std::string speedThen = "ok";
  double rate = 0;           // bits per second, 0: as fast as it goes
  uint64_t size = 4u << 20;  // bytes of download content
  // HTTPS: the management ports with this certificate and key; with
  // speedTls the speed-test and content ports too.
  std::string tlsCert, tlsKey;
  bool speedTls = false;
  // The dashboard: its address (port 0: none) and what it keeps in memory.
  std::string dashboardHost = "127.0.0.1";
  int dashboardPort = 18088;
  size_t keep = 100000;          // exchanges
  size_t keepBytes = 64u << 20;  // bytes of their bodies
  Faults faults;                 // --fault, --hang-ms
};

// Whether this build can serve HTTPS (it needs OpenSSL).
bool tlsBuilt();

enum class Parsed { kRun, kHelp, kError };

// Fills `o` from the arguments; kHelp for -h or --help, kError for anything
// it cannot take.
Parsed parseArgs(int argc, char **argv, Options &o);

}  // namespace qsim
