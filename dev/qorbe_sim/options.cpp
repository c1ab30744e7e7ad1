/*
 * Turns the command line into Options in one pass. Flags that need a value take the next argument
 * through value, and numbers must pass number or port. --fault and --hang-ms go to Faults. Any
 * argument not starting with a dash is appended to the scenario steps. Afterwards the TLS options
 * are checked together. main prints kUsage to standard output for kHelp and to standard error for
 * kError.
 */
#include "options.h"

#include <cstdlib>

namespace qsim {

const char *const kUsage =
    "usage: qorbe_sim [--host ADDR] [--port N] [--backup-port N] [--refuse primary|backup]\n"
    "                 [--record FILE] [--ready FILE] [--then STEP] [STEP...]\n"
    "                 [--speed-port N] [--speed-backup-port N] [--second ADDR:PORT]\n"
    "                 [--speed-refuse primary|backup] [--speed SPEEDSTEP]... [--speed-then "
    "SPEEDSTEP]\n"
    "                 [--rate BITS] [--size BYTES]\n"
    "                 [--tls-cert FILE --tls-key FILE [--speed-tls]]\n"
    "                 [--dashboard-host ADDR] [--dashboard-port N] [--keep N]\n"
    "                 [--fault primary|backup|both=STEP]... [--hang-ms MS]\n"
    "steps: auto | register:REGID | code:N | empty | status:N | get:PATH:ID | get3:PATH:ID\n"
    "       | raw:TEXT | huge:BYTES | nest:DEPTH | slow:MS:STEP\n"
    "fault steps (also): html:N | cut | hang\n"
    "speed steps: ok | 301 | 302 | 301:second | 302:second | loc:CODE:TEXT | status:N\n"
    "       | slow:MS:SPEEDSTEP\n";

namespace {

// A whole decimal number within [least, most].
bool number(const std::string &text, long least, long most, long &out) {
  // strtol skips leading spaces and takes a sign: "80" passes, while "" and "80x" fail, because
  // end stays at the start or points at leftover text.
  char *end = nullptr;
  out = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() && !*end && out >= least && out <= most;
}

// Port numbers are 1 to 65535; "0" fails here.
bool port(const std::string &text, int &out) {
  long n = 0;
  if (!number(text, 1, 65535, n)) return false;
  out = static_cast<int>(n);
  return true;
}

}  // namespace

Parsed parseArgs(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances i past the value so it is never read again as a step; a flag at the end of the line
    // has no value and makes the parse fail.
    auto value = [&](std::string &out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    // Arguments are checked in order, so help wins only if no earlier argument failed.
    if (a == "-h" || a == "--help") return Parsed::kHelp;
    if (a == "--host") {
      if (!value(o.host)) return Parsed::kError;
    } else if (a == "--port" || a == "--backup-port") {
      if (!value(v) || !port(v, a == "--port" ? o.port : o.backupPort)) return Parsed::kError;
    } else if (a == "--refuse") {
      if (!value(v) || (v != "primary" && v != "backup")) return Parsed::kError;
      (v == "primary" ? o.refusePrimary : o.refuseBackup) = true;
    } else if (a == "--record") {
      if (!value(o.record)) return Parsed::kError;
    } else if (a == "--ready") {
      if (!value(o.ready)) return Parsed::kError;
    } else if (a == "--then") {
      if (!value(o.then)) return Parsed::kError;
    } else if (a == "--speed-port" || a == "--speed-backup-port") {
      if (!value(v) || !port(v, a == "--speed-port" ? o.speedPort : o.speedBackupPort))
        return Parsed::kError;
    } else if (a == "--second") {
      if (!value(v) || v.find(':') == std::string::npos ||
          !port(v.substr(v.rfind(':') + 1), o.secondPort))
        return Parsed::kError;
      o.secondHost = v.substr(0, v.rfind(':'));
    } else if (a == "--speed-refuse") {
      if (!value(v) || (v != "primary" && v != "backup")) return Parsed::kError;
      (v == "primary" ? o.speedRefusePrimary : o.speedRefuseBackup) = true;
    } else if (a == "--speed") {
      if (!value(v)) return Parsed::kError;
      o.speedSteps.push_back(v);
    } else if (a == "--speed-then") {
      if (!value(o.speedThen)) return Parsed::kError;
    } else if (a == "--rate" || a == "--size") {
      if (!value(v)) return Parsed::kError;
      char *end = nullptr;
      double n = std::strtod(v.c_str(), &end);
      // One suffix letter scales the number: "2.5M" is 2500000, "10x" fails, and no suffix keeps
      // the number as it is.
      double unit = *end == 'k' ? 1e3 : *end == 'M' ? 1e6 : *end == 'G' ? 1e9 : *end ? -1 : 1;
      if (end == v.c_str() || unit < 0 || n < 0) return Parsed::kError;
      if (a == "--rate")
        o.rate = n * unit;
      else
        o.size = static_cast<uint64_t>(n * unit);
    } else if (a == "--tls-cert") {
      if (!value(o.tlsCert)) return Parsed::kError;
    } else if (a == "--tls-key") {
      if (!value(o.tlsKey)) return Parsed::kError;
    } else if (a == "--speed-tls") {
      o.speedTls = true;
    } else if (a == "--dashboard-host") {
      if (!value(o.dashboardHost)) return Parsed::kError;
    } else if (a == "--dashboard-port" || a == "--keep") {
      long n = 0;
      // --keep must be at least 1, while the dashboard port may be 0.
      if (!value(v) || !number(v, a == "--keep" ? 1 : 0, a == "--keep" ? 100000000 : 65535, n))
        return Parsed::kError;
      if (a == "--keep")
        o.keep = static_cast<size_t>(n);
      else
        o.dashboardPort = static_cast<int>(n);
    } else if (a == "--fault" || a == "--hang-ms") {
      if (!value(v) || !o.faults.option(a, v)) return Parsed::kError;
    } else if (a.rfind("-", 0) == 0) {
      return Parsed::kError;
    } else {
      o.steps.push_back(a);
    }
  }
  // A certificate goes with its key; the speed ports borrow the management
  // ports' certificate.
  if (o.tlsCert.empty() != o.tlsKey.empty()) return Parsed::kError;
  if (o.speedTls && o.tlsCert.empty()) return Parsed::kError;
  return Parsed::kRun;
}

// Decided at build time, by whether httplib was built with OpenSSL support.
bool tlsBuilt() {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  return true;
#else
  return false;
#endif
}

}  // namespace qsim
