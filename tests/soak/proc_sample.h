// What the agent holds at one moment, read from /proc: threads, descriptors,
// children (and zombies among them), resident memory, and the files in
// /tmp.  The /proc texts are read bounded and parsed apart from the reading,
// so a table test and the fuzz target drive the parsers directly.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace soak {

struct Sample {
  int64_t at = 0;  // seconds from the start of the run
  int threads = -1;
  int fds = -1;
  int children = -1;
  int zombies = -1;
  int64_t rssKb = -1;
  int tmpFiles = -1;
  std::vector<std::string> tmpNames;  // sorted
};

// From /proc/PID/status: the "Threads:" and "VmRSS:" values (-1 when absent).
struct Status {
  int threads = -1;
  int64_t rssKb = -1;
};
Status parseStatus(std::string_view text);

// From /proc/PID/stat: the state letter and the parent's pid (false when the
// text is not a stat line).  The command name may hold blanks and ")".
struct Stat {
  char state = '?';
  int ppid = 0;
  // CPU time in clock ticks: the process's own, and that of the children it
  // has waited for.
  int64_t ownTicks = 0, childTicks = 0;
};
bool parseStat(std::string_view text, Stat &out);

// Reads up to `cap` bytes of a file; false when it cannot be opened.
bool readBounded(const std::string &path, size_t cap, std::string &out);

// A sample of process `pid`; `tmp` is the folder whose entries are counted,
// leaving out the names in `keep`.
Sample sampleProcess(pid_t pid, const std::string &tmp, const std::vector<std::string> &keep);

// The entries of folder `dir` not named in `keep`, sorted.
std::vector<std::string> entriesOf(const std::string &dir, const std::vector<std::string> &keep);

}  // namespace soak
