// wlanswitch: switches the wireless LAN off ("0") or on (anything else).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "mib.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    // Without an argument nothing is switched: a bare call is a mistake, not "on".
    std::fprintf(stderr, "usage: wlanswitch 0|1   (0 switches the WLAN off, anything else on)\n");
    return 1;
  }
  const bool off = std::strcmp(argv[1], "0") == 0;
  const uint8_t value = off ? 1 : 0;
  (void)mib_set(MIB_WLAN_OFF, &value);
  (void)Commit();
  (void)config_WLAN(off ? 2 : 1);
  return 0;
}
