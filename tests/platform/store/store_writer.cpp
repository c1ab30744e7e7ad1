// Writes to the store for ever, for the crash test: for i = n+1, n+2, ...
// (n the number item's value at start) it sets
// a number item to i and a text item to "value-<i>", updates a chain row's
// MTU to i, makes them durable, and only then reports i on standard output.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mib.h"

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  const int numberItem = std::atoi(argv[1]);
  const int textItem = std::atoi(argv[2]);
  const unsigned row = static_cast<unsigned>(std::atoi(argv[3]));
  std::vector<uint8_t> wan(MIB_WAN_ROW_SIZE);
  int32_t start = 0;
  if (!mib_get(numberItem, &start)) return 1;
  for (int32_t i = start + 1;; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "value-%d", i);
    if (!mib_set(numberItem, &i) || !mib_set(textItem, text)) return 1;
    if (!mib_chain_get(MIB_WAN_CONNECTION_TBL, row, wan.data())) return 1;
    std::memcpy(&wan[196], &i, 4);
    if (!mib_chain_update(MIB_WAN_CONNECTION_TBL, wan.data(), row)) return 1;
    if (!mib_update(MIB_UPDATE_CURRENT, 0)) return 1;
    if (write(1, &i, sizeof i) != sizeof i) return 1;
  }
}
