/*
 * Runs a program to its end through Child, feeding input and collecting both streams, and builds
 * the environment Child passes on. Also joins build paths and splits output into lines.
 */
#include "run.h"

#include <cstring>
#include <sstream>

#include "child.h"

extern char **environ;

namespace gwtest {

Ran run(const std::vector<std::string> &argv, const std::string &input,
        const std::vector<std::string> &env) {
  Ran ran;
  Child child(argv, {.env = env});
  if (!child.started()) {
    ran.err = child.error();
    return ran;
  }
  // The reader thread drains output meanwhile, so input larger than a pipe holds cannot deadlock.
  child.write(input);
  child.closeInput();
  // Bounded like a test case; one still running then is ended by ~Child.
  ran.status = child.wait(10min);
  // Read after wait(), which waits up to 2s for the streams to drain.
  ran.out = child.out();
  ran.err = child.err();
  return ran;
}

std::vector<std::string> environmentWith(const std::vector<std::string> &env) {
  std::vector<std::string> result;
  auto overridden = [&env](const char *entry) {
    for (const std::string &e : env)
      if (std::strncmp(entry, e.c_str(), e.find('=') + 1) == 0) return true;
    return false;
  };
  for (char **e = environ; *e; ++e)
    if (!overridden(*e)) result.emplace_back(*e);
  // Replacements come after every inherited entry.
  result.insert(result.end(), env.begin(), env.end());
  return result;
}

std::string built(const std::string &relative) {
  // "tools/pwrtool" gives GW_BUILD_DIR + "/tools/pwrtool".
  return std::string(GW_BUILD_DIR) + "/" + relative;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  // getline drops each '\n'; "a\nb\n" gives {"a", "b"}, with no empty last line.
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

}  // namespace gwtest
