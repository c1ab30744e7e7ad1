/*
 * Forks and runs a body with the child's standard output on a pipe, while the parent reads that
 * pipe to its end and reaps the child. expect_assertion then checks the output against the
 * assertion line and the named source file.
 */
#include "child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace gostest {

Child run_in_child(const std::function<void()> &body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  // Flushing first keeps output buffered in the parent from being printed twice by the child.
  fflush(stdout);
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    body();
    fflush(stdout);
    // _exit skips exit handlers and test teardown in the child; a body that aborts never gets
    // here.
    _exit(0);
  }
  close(fds[1]);
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) child.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(child.pid, &child.status, 0);
  return child;
}

void expect_assertion(const Child &child, const std::string &condition, const std::string &module) {
  ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status << ", output: " << child.out;
  EXPECT_EQ(WTERMSIG(child.status), SIGABRT);

  const std::string prefix = "\r\nAssertion Failed:" + condition + ", file GOS/src/" + module;
  ASSERT_EQ(child.out.compare(0, prefix.size(), prefix), 0) << child.out;
  // The rest: "<.ext>, line <n>, pid <p>\r\n" and nothing after it.
  const std::string rest = child.out.substr(prefix.size());
  char ext[8] = {};
  int line = 0, pid = 0, end = 0;
  // %7[.a-z] takes an extension such as ".c" and leaves room for the terminator; %n stores the
  // offset without counting in the 3.
  ASSERT_EQ(sscanf(rest.c_str(), "%7[.a-z], line %d, pid %d%n", ext, &line, &pid, &end), 3)
      << child.out;
  EXPECT_EQ(rest.substr(static_cast<size_t>(end)), "\r\n");
  EXPECT_EQ(pid, child.pid);

  // The line named is the assertion's own line in that source file.
  std::ifstream source(std::string(GW_SOURCE_DIR) + "/omci_gos/GOS/src/" + module + ext);
  ASSERT_TRUE(source.good()) << module << ext;
  std::string text;
  for (int n = line; n > 0 && std::getline(source, text); --n) {
  }
  EXPECT_NE(text.find("ASSERT"), std::string::npos) << "line " << line << ": " << text;
}

}  // namespace gostest
