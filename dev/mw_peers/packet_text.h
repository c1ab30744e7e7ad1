// The peers' notation for a packet, one a line or one a command-line word:
//
//   OP_RegisterOK TYPE_Retcode=200      opcode by name or number, then fields
//   102                                 the registration notice (no field)
//   67 4=InternetGatewayDevice.%20x     a field type by number; %HH is any byte
//   hex 3e 01 07 00 03 32 30 30         raw bytes, spaces optional
//
// and the lines a peer prints for a packet it received.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace mwpeer {

// The bytes of the packet a line describes; empty with *error set when the
// line is not one.  Raw bytes may be anything up to 4096 bytes (to show the
// bridge what it must refuse); symbolic packets are well formed.
std::vector<uint8_t> parsePacketText(std::string_view line, std::string *error);

// "<label> <n> bytes: <hex>" then the packet's dump.
void printPacket(FILE *out, const char *label, const uint8_t *bytes, size_t length);

}  // namespace mwpeer
