// Text read a line at a time as the agent's C line reader (a 1024-byte
// buffer) reads it: pieces of at most 1023 characters.  The files the agent
// reads this way are other programs' (curl's header blocks, the download
// tool's result file, the traceroute output, /proc/net/route).
#pragma once

#include <stddef.h>

#include <string_view>
#include <vector>

namespace qorbe::lines {

constexpr size_t kMax = 1023;

// What becomes of the rest of a line longer than a piece: it is read as the
// next piece, as a C line reader has it, or dropped.
enum class Long { Continue, Drop };

// The pieces of text, each with its line end (when it has one within max).
inline std::vector<std::string_view> split(std::string_view text, Long rest, size_t max = kMax) {
  std::vector<std::string_view> out;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    out.push_back(text.substr(pos, end - pos < max ? end - pos : max));
    pos = rest == Long::Drop || end - pos <= max ? end : pos + max;
  }
  return out;
}

// A piece without its line end.
inline std::string_view trimEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace qorbe::lines
