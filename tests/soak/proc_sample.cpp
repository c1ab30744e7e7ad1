/*
 * Samples one process from /proc and counts a folder's entries. sampleProcess reads the status
 * text through readBounded and parseStatus for threads and resident memory, counts the numeric
 * entries of the fd folder, then reads every numeric /proc entry's stat line with parseStat to
 * count the children whose parent is pid and the zombies among them. The parsers take text only,
 * so they run without any file. Threads, memory, descriptors and children keep -1 when their
 * source cannot be opened.
 */
#include "proc_sample.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>

namespace soak {
namespace {

// The decimal number at the start of `s` after blanks; false when none.
template <typename T>
bool leadingNumber(std::string_view s, T &out) {
  // Only spaces and tabs are skipped; from_chars then needs a digit (or a minus for a signed T)
  // and stops at the first other character, so a tab then "1234 kB" gives 1234.
  size_t i = s.find_first_not_of(" \t");
  if (i == std::string_view::npos) return false;
  auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), out);
  return ec == std::errc() && end != s.data() + i;
}

// An empty name is not a number; "123" passes, "self" and "12a" fail, which keeps only process and
// descriptor entries.
bool isNumber(const char *name) {
  if (!*name) return false;
  for (const char *c = name; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}

}  // namespace

// Only lines that begin exactly with "Threads:" or "VmRSS:" are read; a later line of the same
// name overwrites an earlier one, and a negative or unreadable value leaves -1.
Status parseStatus(std::string_view text) {
  Status s;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind("Threads:", 0) == 0) {
      int n = 0;
      if (leadingNumber(line.substr(8), n) && n >= 0) s.threads = n;
    } else if (line.rfind("VmRSS:", 0) == 0) {
      int64_t kb = 0;
      if (leadingNumber(line.substr(6), kb) && kb >= 0) s.rssKb = kb;
    }
  }
  return s;
}

bool parseStat(std::string_view text, Stat &out) {
  // "pid (comm) S ppid ...": the name ends at the last ")".
  size_t open = text.find('(');
  size_t close = text.rfind(')');
  // Past the name there must be a blank, one state letter and a blank, which also keeps close + 3
  // inside the text.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      close + 4 > text.size() || text[close + 1] != ' ' || text[close + 3] != ' ')
    return false;
  Stat s;
  s.state = text[close + 2];
  // The fields after the state (field 3), each after one blank.
  std::string_view rest = text.substr(close + 2);
  // rest begins at the state letter, so each step past the next blank reaches fields 4 (ppid) to
  // 17; the array is indexed by field number, and 14 to 17 are the user and system ticks, own then
  // of waited-for children.
  int64_t fields[18] = {};
  for (int i = 4; i <= 17; ++i) {
    size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return false;
    rest = rest.substr(blank + 1);
    if (!leadingNumber(rest, fields[i])) return false;
  }
  s.ppid = static_cast<int>(fields[4]);
  if (s.ppid < 0 || fields[4] > INT32_MAX) return false;
  // Capping each tick count at 2^60 keeps the two sums clear of int64 overflow.
  for (int i = 14; i <= 17; ++i)
    if (fields[i] < 0 || fields[i] > (int64_t{1} << 60)) return false;
  s.ownTicks = fields[14] + fields[15];
  s.childTicks = fields[16] + fields[17];
  out = s;
  return true;
}

// Reads chunks of at most 4096 bytes until cap, end of file or a read error, retrying on EINTR; a
// read error still returns true with what was read, so false means only that open failed.
bool readBounded(const std::string &path, size_t cap, std::string &out) {
  out.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  while (out.size() < cap) {
    ssize_t n = read(fd, buf, std::min(sizeof buf, cap - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

std::vector<std::string> entriesOf(const std::string &dir, const std::vector<std::string> &keep) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
    names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

Sample sampleProcess(pid_t pid, const std::string &tmp, const std::vector<std::string> &keep) {
  Sample s;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string text;
  if (readBounded(proc + "/status", 64 << 10, text)) {
    Status st = parseStatus(text);
    s.threads = st.threads;
    s.rssKb = st.rssKb;
  }
  if (DIR *d = opendir((proc + "/fd").c_str())) {
    s.fds = 0;
    while (dirent *e = readdir(d))
      if (isNumber(e->d_name)) ++s.fds;
    closedir(d);
  }
  if (DIR *d = opendir("/proc")) {
    s.children = s.zombies = 0;
    while (dirent *e = readdir(d)) {
      if (!isNumber(e->d_name)) continue;
      Stat st;
      if (!readBounded(std::string("/proc/") + e->d_name + "/stat", 4096, text) ||
          !parseStat(text, st) || st.ppid != pid)
        continue;
      ++s.children;
      if (st.state == 'Z') ++s.zombies;
    }
    closedir(d);
  }
  // tmpFiles is 0, not -1, when the folder cannot be opened.
  s.tmpNames = entriesOf(tmp, keep);
  s.tmpFiles = static_cast<int>(s.tmpNames.size());
  return s;
}

}  // namespace soak
