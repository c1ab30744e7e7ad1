#include "child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

namespace gostest {

Child run_in_child(const std::function<void()> &body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  fflush(stdout);
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    body();
    fflush(stdout);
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
  std::smatch m;
  const std::string rest = child.out.substr(prefix.size());
  ASSERT_TRUE(std::regex_match(rest, m, std::regex(R"((\.[a-z]+), line ([0-9]+), pid ([0-9]+)\r\n)")))
      << child.out;
  EXPECT_EQ(std::stoi(m[3]), child.pid);

  // The line named is the assertion's own line in that source file.
  std::ifstream source(std::string(GW_SOURCE_DIR) + "/omci_gos/GOS/src/" + module + m[1].str());
  ASSERT_TRUE(source.good()) << module << m[1];
  std::string text;
  for (int line = std::stoi(m[2]); line > 0 && std::getline(source, text); --line) {
  }
  EXPECT_NE(text.find("ASSERT"), std::string::npos) << "line " << m[2] << ": " << text;
}

}  // namespace gostest
