#pragma once

#include <json-c/json.h>

namespace qorbe {

// addRouteTable on another file than /proc/net/route (tests, tools).
void addRouteTableFrom(json_object *section, const char *path);

}  // namespace qorbe
