// What the soak reads back after a run: the simulator's record, the run log
// of the agent's children, the /proc status and stat texts, and the
// messages inside the record; then the checks over whatever was read.  The
// first input byte picks the reader; the rest is the text.
#include <stddef.h>
#include <stdint.h>

#include <string_view>

#include "checks.h"
#include "proc_sample.h"
#include "records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
  soak::Params p;
  switch (data[0] % 4) {
    case 0: {
      soak::Lines<soak::Arrival> record = soak::parseRecord(text);
      if (record.items.size() + record.bad > size) __builtin_trap();
      (void)soak::checkCounts({}, record.items, soak::Counters{}, p);
      (void)soak::checkInformsKeepComing({}, record.items, soak::makeSchedule(30, true), p);
      break;
    }
    case 1: {
      soak::Lines<soak::Run> runs = soak::parseRunLog(text);
      for (const soak::Run &r : runs.items) {
        if (r.pid <= 0) __builtin_trap();
        (void)soak::portOf(r.url());
      }
      (void)soak::checkCounts(runs.items, {}, soak::Counters{}, p);
      break;
    }
    case 2: {
      soak::Status s = soak::parseStatus(text);
      soak::Stat st;
      if (soak::parseStat(text, st) && (st.ppid < 0 || st.ownTicks < 0 || st.childTicks < 0))
        __builtin_trap();
      (void)s;
      break;
    }
    default: {
      soak::Message m = soak::readMessage(text);
      (void)soak::judge(std::string(text.substr(0, 64)), 200, 2000);
      (void)m.key();
      break;
    }
  }
  return 0;
}
