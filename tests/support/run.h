// Runs a program the way a shell user would and collects what it did.
#pragma once

#include <string>
#include <vector>

namespace gwtest {

struct Ran {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) with the arguments, feeding `input` on standard input.
// Extra environment entries (NAME=VALUE) are added to this process's.
Ran run(const std::vector<std::string> &argv, const std::string &input = "",
        const std::vector<std::string> &env = {});

// This process's environment with `env` (NAME=VALUE entries) added, each in
// place of any entry of the same name.
std::vector<std::string> environmentWith(const std::vector<std::string> &env);

// Path of a program built by this project, from the build folder's root
// (e.g. "tools/wlanswitch").
std::string built(const std::string &relative);

// The lines of a text, without their line ends.
std::vector<std::string> lines(const std::string &text);

}  // namespace gwtest
