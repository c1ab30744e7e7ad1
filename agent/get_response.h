// Answers to the server's Get requests: the GetResponse message and the
// interface report (WAN connections, IPv4 routes, DNS servers).
#pragma once

#include <json-c/json.h>

extern "C" {
json_object *creatJsonResponseObject(const char *path, int id);
void addInterfaceReport(json_object *section);
void addInterfaceTable(json_object *section);
void addDnsServers(json_object *section);
}
