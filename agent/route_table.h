// The kernel's IPv4 routing table as /proc/net/route writes it: a header of
// column names, then one route a line with addresses as 8 hexadecimal digits
// (the address's 32 bits as a host-order number, so the digits' order
// depends on the processor's byte order).
#pragma once

#include <json-c/json.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace qorbe::route {

struct Route {
  std::string iface;                         // at most 15 characters
  uint32_t dest = 0, gateway = 0, mask = 0;  // as the kernel printed them
  uint32_t flags = 0;
  int32_t metric = 0;
};

struct Table {
  bool headerOk = false;
  const char *missing = nullptr;  // first required column not in the header
  std::vector<Route> routes;      // usable (up) routes, in file order
};

// Parses the file's text.  Without a header, or with a required column
// missing, no routes are taken.
Table parse(std::string_view text);

// "U", "G", ... for the bits set in a route's flags.
std::string flagLetters(uint32_t flags);

// The dotted form of an address value as the kernel printed it.
std::string dotted(uint32_t kernelValue);

}  // namespace qorbe::route

// The "RouteTable" member of the interface report, from /proc/net/route.
extern "C" void addRouteTable(json_object *section);

namespace qorbe {

// The same from another file (tests, tools).
void addRouteTableFrom(json_object *section, const char *path);

}  // namespace qorbe
