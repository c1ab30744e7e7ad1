// The files other programs write for the agent's exchanges and diagnostic
// tasks, as it reads them: curl's header blocks, the download tool's result
// file and the traceroute output.  The first input byte picks the
// parser; the rest is the file.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "diag_parse.h"
#include "exchange.h"

namespace {

// The parsers log each line they read; the fuzzer needs none of it.
int quiet = [] {
  int fd = open("/dev/null", O_WRONLY);
  if (fd >= 0) dup2(fd, 2);
  return 0;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      qorbe::HttpHead h = qorbe::parseHead(text);
      if (h.status < 0 || h.status > 999 || h.length < -1) __builtin_trap();
      if (h.location.size() > 255 ||
          (!h.location.empty() && h.location.compare(0, 7, "http://") != 0))
        __builtin_trap();
      break;
    }
    case 1: {
      QORBESpeedDiagResult d{};
      qorbe::diag::parseAxelResult(text, d);
      if (d.max_sampled > QORBE_MAX_SAMPLES || std::strlen(d.host) >= sizeof d.host ||
          std::strlen(d.pURL) >= sizeof d.pURL || (d.max_sampled && !d.samples_speed))
        __builtin_trap();
      for (int i = 0; i < d.max_sampled; ++i)
        if (!(d.samples_speed[i] >= 0)) __builtin_trap();
      free(d.samples_first);
      free(d.samples_speed);
      break;
    }
    default: {
      QORBETraceDiagResult t{};
      qorbe::diag::parseTracerouteOutput(text, t);
      if (t.max_TLL < 0 || t.max_TLL > QORBE_MAX_HOPS || std::strlen(t.DestIP) >= sizeof t.DestIP)
        __builtin_trap();
      for (const QORBETraceHop &h : t.hops) {
        if (std::strlen(h.address) >= sizeof h.address) __builtin_trap();
        for (const char *time : h.times)
          if (std::strlen(time) >= 10) __builtin_trap();
      }
      break;
    }
  }
  return 0;
}
