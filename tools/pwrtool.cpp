// pwrtool: drives the PoE controller from a shell: initialise, dump, reset,
// set the power budget, and set each port's work mode and 802.3af/at mode.
// Every command is one call into the PoE platform library.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "poe.h"

namespace {

void usage() {
  std::printf("Usage of pwrtool :\n");
  std::printf("    %d. pwrtool init\n", 1);
  std::printf("    %d. pwrtool dump\n", 2);
  std::printf("    %d. pwrtool set power <limit, 0~300 W>\n", 3);
  std::printf("    %d. pwrtool set port <port-id, 1~4> mode {at|af}\n", 4);
  std::printf("    %d. pwrtool set port <port-id, 1~4> status disable\n", 5);
  std::printf("    %d. pwrtool set port <port-id, 1~4> status normal\n", 6);
  std::printf("    %d. pwrtool set port <port-id, 1~4> status force-on\n", 7);
}

bool is(const char *word, const char *expected) { return std::strcmp(word, expected) == 0; }

// "set port P status|mode VALUE": false when the words name no command.
// Ports outside 1 to 4 (atoi gives 0 for a word that is not a number) are
// refused here rather than handed to the library as a port index.
bool setPort(const char *portWord, const char *what, const char *value) {
  const int port = std::atoi(portWord);
  if (port < 1 || port > POE_PORT_COUNT) return false;
  const auto index = static_cast<uint32_t>(port - 1);
  if (is(what, "status")) {
    if (is(value, "disable")) return (void)poe_set_port_work_mode(index, POE_MODE_DISABLE), true;
    if (is(value, "normal")) return (void)poe_set_port_work_mode(index, POE_MODE_NORMAL), true;
    if (is(value, "forceon")) return (void)poe_set_port_work_mode(index, POE_MODE_FORCE_ON), true;
    return false;
  }
  if (is(what, "mode")) {
    if (is(value, "at")) return (void)poe_set_af_at_mode(index, POE_STD_AT), true;
    if (is(value, "af")) return (void)poe_set_af_at_mode(index, POE_STD_AF), true;
  }
  return false;
}

bool run(int argc, char **argv) {
  if (argc == 2) {
    if (is(argv[1], "init")) return (void)poe_init(), true;
    if (is(argv[1], "dump")) return (void)poe_dump(), true;
    if (is(argv[1], "reset")) return (void)poe_reset(), true;
    return false;
  }
  if (argc < 3 || !is(argv[1], "set")) return false;
  if (is(argv[2], "power") && argc == 4) {
    // The budget is passed as the library takes it: atoi, reduced to 16 bits.
    (void)poe_set_power_limit(static_cast<uint16_t>(std::atoi(argv[3])));
    return true;
  }
  if (is(argv[2], "port") && argc == 6) return setPort(argv[3], argv[4], argv[5]);
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  if (poe_conf_init() != 0) return -1;
  if (!run(argc, argv)) usage();
  return 0;
}
