// The agent's settings outside the store: the speed-test hosts, from the
// environment.
//
//   QORBE_SPEED_HOST         primary speed-test host[:port], default 127.0.0.1:18090
//   QORBE_SPEED_BACKUP_HOST  backup speed-test host[:port],  default 127.0.0.1:18091
//
// The defaults are the development host's speed-test simulator.  A value
// that is empty, too long, or holds anything but the characters of a host
// name, an IPv4 or bracketed IPv6 address and a port is ignored (with a log
// line) in favour of the default.
#pragma once

#include <string>

namespace qorbe::settings {

std::string speedHost();
std::string speedBackupHost();

}  // namespace qorbe::settings
