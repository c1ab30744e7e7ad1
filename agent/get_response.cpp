// Answers to the server's Get requests: the GetResponse message and the
// interface report (WAN connections, IPv4 routes, DNS servers).
#include "get_response.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent.h"
#include "log.h"
#include "mib.h"
#include "route_table.h"
#include "safe_file.h"

namespace {

constexpr size_t kRouteFileCap = 4u << 20;

// Fields of a WAN connection row the report reads, by byte offset.  Numbers
// are in the processor's order, addresses in network order.
constexpr size_t kRowIfIndex = 0;
constexpr size_t kRowMode = 20;
constexpr size_t kRowAddrMode = 185;
constexpr size_t kRowIp = 187;
constexpr size_t kRowMtu = 196;
constexpr size_t kRowMask = 201;
constexpr uint8_t kModePpp = 2;

struct WanRow {
  alignas(8) uint8_t bytes[MIB_WAN_ROW_SIZE];

  uint32_t ifIndex() const { return load<uint32_t>(kRowIfIndex); }
  uint8_t mode() const { return bytes[kRowMode]; }
  uint8_t addrMode() const { return bytes[kRowAddrMode]; }
  int32_t mtu() const { return load<int32_t>(kRowMtu); }
  std::string ip() const { return dotted(bytes + kRowIp); }
  std::string mask() const { return dotted(bytes + kRowMask); }

  template <typename T>
  T load(size_t offset) const {
    T v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
  }
  static std::string dotted(const uint8_t *addr) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, addr, text, sizeof text);
    return text;
  }
};

bool readRow(unsigned index, WanRow &row) {
  std::memset(row.bytes, 0, sizeof row.bytes);
  return mib_chain_get(MIB_WAN_CONNECTION_TBL, index, row.bytes) != 0;
}

std::string interfaceAddress(const char *name, int kind) {
  alignas(8) uint8_t out[64] = {};
  if (getInAddr(name, kind, out) != 1) return "";
  return WanRow::dotted(out);
}

std::string hardwareAddress(const char *name) {
  sockaddr sa{};
  alignas(8) uint8_t out[64] = {};
  if (!getInAddr(name, HW_ADDR, out)) return "";
  std::memcpy(&sa, out, sizeof sa);
  const auto *m = reinterpret_cast<const uint8_t *>(sa.sa_data);
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                m[5]);
  return text;
}

void addString(json_object *obj, const char *key, const std::string &text) {
  json_object_object_add(obj, key, json_object_new_string(text.c_str()));
}

}  // namespace

namespace qorbe {

void addRouteTableFrom(json_object *section, const char *path) {
  json_object *routes = json_object_new_array();
  json_object_object_add(section, "RouteTable", routes);
  int fd = files::openRead(path);
  if (fd < 0) {
    std::perror(path);
    std::printf("INET (IPv4) not configured in this system.\n");
    std::fflush(stdout);
    return;
  }
  log("Kernel IP routing table\n");
  std::string text;
  (void)files::readAll(fd, kRouteFileCap, text);
  close(fd);
  route::Table table = route::parse(text);
  if (!table.headerOk) {
    log("warning: %s does not contain required field %s\n", path, table.missing);
    return;
  }
  for (const route::Route &r : table.routes) {
    json_object *o = json_object_new_object();
    addString(o, "Dest", r.dest ? route::dotted(r.dest) : "default");
    addString(o, "Gateway", r.gateway ? route::dotted(r.gateway) : "*");
    addString(o, "Mask", route::dotted(r.mask));
    addString(o, "Flags", route::flagLetters(r.flags));
    json_object_object_add(o, "Metric", json_object_new_int(r.metric));
    addString(o, "Iface", r.iface);
    json_object_array_add(routes, o);
  }
}

}  // namespace qorbe

extern "C" {

void addInterfaceTable(json_object *section) {
  json_object *table = json_object_new_array();
  json_object_object_add(section, "InterfaceTable", table);
  static WanRow row;  // 2.6 KB: kept off the worker threads' stacks
  static std::mutex rowLock;
  std::lock_guard lock(rowLock);
  unsigned total = mib_chain_total(MIB_WAN_CONNECTION_TBL);
  for (unsigned i = 0; i < total; ++i) {
    if (!readRow(i, row)) continue;
    char name[16] = {};
    if (!ifGetName(static_cast<int>(row.ifIndex()), name, sizeof name)) name[0] = 0;
    name[sizeof name - 1] = 0;
    json_object *o = json_object_new_object();
    addString(o, "Name", name);
    if (row.mode() == kModePpp) {
      addString(o, "PhyAddr", "");
      addString(o, "LocalIP", interfaceAddress(name, IP_ADDR));
      addString(o, "RemoteIP", interfaceAddress(name, DST_IP_ADDR));
      addString(o, "Mask", "255.255.255.255");
    } else {
      bool fixed = row.addrMode() == 0;
      addString(o, "PhyAddr", hardwareAddress(name));
      addString(o, "LocalIP", fixed ? row.ip() : interfaceAddress(name, IP_ADDR));
      addString(o, "Mask", fixed ? row.mask() : interfaceAddress(name, SUBNET_MASK));
    }
    json_object_object_add(o, "MTU", json_object_new_int(row.mtu()));
    json_object_array_add(table, o);
  }
}

void addRouteTable(json_object *section) { qorbe::addRouteTableFrom(section, "/proc/net/route"); }

void addDnsServers(json_object *section) {
  static WanRow row;
  static std::mutex rowLock;
  std::lock_guard lock(rowLock);
  char dns1[16] = {}, dns2[16] = {};
  unsigned total = mib_chain_total(MIB_WAN_CONNECTION_TBL);
  for (unsigned i = 0; i < total; ++i) {
    if (!readRow(i, row) || row.mode() != kModePpp) continue;
    // The platform writes 16-byte dotted texts; keep them terminated whatever it does.
    char out1[64] = {}, out2[64] = {};
    (void)get_dns_by_wan(row.bytes, out1, out2);
    std::snprintf(dns1, sizeof dns1, "%s", out1);
    std::snprintf(dns2, sizeof dns2, "%s", out2);
    break;
  }
  addString(section, "DNS1", dns1);
  addString(section, "DNS2", dns2);
}

void addInterfaceReport(json_object *section) {
  if (!section) return;
  addInterfaceTable(section);
  addRouteTable(section);
  addDnsServers(section);
}

json_object *creatJsonResponseObject(const char *path, int id) {
  json_object *msg = createUuidJsonArray();
  const char *objectPath = path ? path : "";
  json_object *params = createObjectPathParams(objectPath);
  json_object *body = json_object_new_object();
  json_object_object_add(body, "RPCMethod", json_object_new_string("GetResponse"));
  json_object_object_add(body, "ID", json_object_new_int(id));
  json_object_object_add(body, "ObjectPath", json_object_new_string(objectPath));
  json_object_object_add(body, "Code", json_object_new_int(params ? 0 : -1));
  json_object_object_add(body, "Result", params);
  json_object_array_add(msg, body);
  return msg;
}

}  // extern "C"
