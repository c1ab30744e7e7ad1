// The command-line habit of every program of ours that takes options:
// `--help` (or -h) prints the usage on standard output and ends with status
// 0; a usage error prints it on standard error and ends with status 2.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace gw {

constexpr int kUsageError = 2;

inline bool isHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

// Prints `text` and ends the program: asked for (--help) or after a usage error.
[[noreturn]] inline void usageExit(const char *text, bool asked) {
  std::fputs(text, asked ? stdout : stderr);
  std::exit(asked ? 0 : kUsageError);
}

}  // namespace gw
