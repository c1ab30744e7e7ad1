// Runs a piece of code in a child process and collects what it printed on
// standard output and how it ended: for the GOS assertion, which aborts.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace gostest {

struct Child {
  pid_t pid = -1;
  int status = 0;  // as from waitpid
  std::string out;
};

Child run_in_child(const std::function<void()> &body);

// Expects the child to have printed exactly one GOS assertion line for
// `condition` in GOS/src/<module>, naming its own pid and a source line that
// holds the assertion, and then to have aborted.
void expect_assertion(const Child &child, const std::string &condition, const std::string &module);

}  // namespace gostest
