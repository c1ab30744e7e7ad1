// vqnt_sh: the host's stand-in for the kernel loop-detection driver, seen
// through the shell.  Put in place as /bin/sh by the isolation runner
// (--bin sh=vqnt_sh), it takes the one command the driver's switch knows,
// "echo N > /proc/vqnt_drv/vqnt_enable", and prints "vqnt_enable <- N" on
// standard output instead of writing to /proc; any other command runs in the
// real shell.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kPrefix = "echo ";
constexpr std::string_view kSuffix = " > /proc/vqnt_drv/vqnt_enable";

bool isSwitch(std::string_view command, std::string_view &value) {
  if (command.size() <= kPrefix.size() + kSuffix.size() || !command.starts_with(kPrefix) ||
      !command.ends_with(kSuffix))
    return false;
  value = command.substr(kPrefix.size(), command.size() - kPrefix.size() - kSuffix.size());
  for (char c : value)
    if (c < '0' || c > '9') return false;
  return value.size() <= 10;
}

}  // namespace

int main(int argc, char **argv) {
  std::string_view value;
  if (argc == 3 && std::strcmp(argv[1], "-c") == 0 && isSwitch(argv[2], value)) {
    std::printf("vqnt_enable <- %.*s\n", static_cast<int>(value.size()), value.data());
    return 0;
  }
  argv[0] = const_cast<char *>("sh");
  execv("/usr/bin/dash", argv);
  std::perror("vqnt_sh: /usr/bin/dash");
  return 127;
}
