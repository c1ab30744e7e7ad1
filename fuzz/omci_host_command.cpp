// omci_host's command lines: the tokenizer, the value parsers and every
// command, run against a table with one attribute of each kind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "omci_fuzz_table.h"
#include "omci_host.h"
#include "omci_mib.h"

namespace {

using fuzztable::gAttrs;
using fuzztable::gDefault;
using fuzztable::kIndex;
using fuzztable::kRowSize;

// The table's driver: a GET whose set has bit 0x40 flips the low bit of byte 24, where the shared
// layout puts R, so reads see that byte change; operation value 2 returns 1 and every other
// returns 0, so the host meets both results.
int drvCfg(void *, void *newRow, MIB_OPERA_TYPE op, MIB_ATTRS_SET set) {
  if (op == MIB_GET && (set & 0x40)) static_cast<uint8_t *>(newRow)[24] ^= 1;
  return op == 2 ? 1 : 0;
}
int dump(void *) { return 0; }

// Row size, defaults and attributes come from the shared table; the 7 matches the seven entries of
// gAttrs.
MibTableInfo gInfo = {"Fz", "FZ", "Fuzz", 0xFF00, 0, 4, 0x300, 7, kRowSize, gDefault, gAttrs};
MibTableOper gOper = {drvCfg,  nullptr, nullptr,          dump,   nullptr,
                      nullptr, nullptr, fuzztable::alarm, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = std::fopen("/dev/null", "we");
  // Each input starts from a cleared host, so registration runs fresh and a finding replays alone;
  // if registration fails, the input is skipped.
  omci_host_reset();
  if (MIB_InfoRegister(kIndex, &gInfo, &gOper) != MIB_OK) return 0;
  (void)MIB_RegisterCallback(kIndex, MIB_CALLBACK_AFTER_DRIVER, fuzztable::callback);
  const std::string text(reinterpret_cast<const char *>(data), size);
  size_t start = 0;
  // Using <= runs the piece after the last newline even when it is empty: "a\n" runs "a" and then
  // "".
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // The shown line comes back allocated and is freed at once.
    std::free(omci_host_shown_line(line.c_str()));
    // A result of 2 ends the input, so later lines are not run.
    if (omci_host_exec(sink, line.c_str()) == 2) break;
    start = end + 1;
  }
  return 0;
}
