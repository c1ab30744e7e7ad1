// loidshow: prints the logical ONU identifier.
#include <cstdio>

#include "mib.h"

int main() {
  char loid[64] = {};
  (void)mib_get(MIB_PON_LOID, loid);
  loid[sizeof loid - 1] = 0;
  std::printf("LOID1=%s\n", loid);
  return 0;
}
