// radio_cmd: the host's stand-in for the radio driver's tools.  Found as
// iwpriv and ifconfig through PATH (radio_bin/ beside it in the build), it
// prints the command it was given -- "radio <- iwpriv wlan0 set_mib
// stanum=16" -- on standard output instead of touching a radio, so that a
// session or a test sees what the gateway would have run, in order.
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  const char *slash = std::strrchr(argv[0], '/');
  std::printf("radio <- %s", slash != nullptr ? slash + 1 : argv[0]);
  for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
  std::printf("\n");
  return 0;
}
