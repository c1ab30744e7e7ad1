/*
 * Builds the GetResponse message that answers a server's Get, and the interface report placed in
 * it. WAN connection rows are copied out of the store as raw bytes into one shared buffer and read
 * at fixed offsets, while live addresses come from asking the named interface. Each add function
 * appends its keys to a json section the caller owns. creatJsonResponseObject takes its Result
 * from createObjectPathParams, which reaches addInterfaceReport for Interface paths.
 */
#include "get_response.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "agent.h"
#include "inform.h"
#include "json_qorbe.h"
#include "log.h"
#include "mib.h"
#include "route_table.h"

namespace {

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

  // memcpy rather than a pointer cast reads a field at an offset such as 196, which need not suit
  // T's alignment.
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

// Visits the readable WAN rows in order until `use` returns false.  One row
// buffer (2.6 KB, kept off the worker threads' stacks) serves every visit.
template <typename Use>
void forEachRow(Use use) {
  // Static, so every visit shares one buffer and one mutex. A use callback must not call
  // forEachRow itself: std::mutex is not recursive, so the second lock would deadlock.
  static WanRow row;
  static std::mutex lock;
  std::lock_guard hold(lock);
  unsigned total = mib_chain_total(MIB_WAN_CONNECTION_TBL);
  for (unsigned i = 0; i < total; ++i) {
    // Cleared before each read so nothing of the previous row survives into this one. A row whose
    // read fails is skipped, not passed to use.
    std::memset(row.bytes, 0, sizeof row.bytes);
    if (mib_chain_get(MIB_WAN_CONNECTION_TBL, i, row.bytes) && !use(row)) return;
  }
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
  // The result is taken as a sockaddr, and the first six bytes of sa_data are printed as lowercase
  // pairs, e.g. 00:1a:2b:3c:4d:5e, which is 17 characters plus the terminator in 18.
  std::memcpy(&sa, out, sizeof sa);
  const auto *m = reinterpret_cast<const uint8_t *>(sa.sa_data);
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                m[5]);
  return text;
}

void addString(json_object *obj, const char *key, const std::string &text) {
  qorbe::addString(obj, key, text.c_str());
}

}  // namespace

extern "C" {

void addInterfaceTable(json_object *section) {
  json_object *table = json_object_new_array();
  json_object_object_add(section, "InterfaceTable", table);
  forEachRow([table](const WanRow &row) {
    char name[16] = {};
    if (!ifGetName(static_cast<int>(row.ifIndex()), name, sizeof name)) name[0] = 0;
    name[sizeof name - 1] = 0;
    json_object *o = json_object_new_object();
    addString(o, "Name", name);
    // PPP rows report no hardware address, a RemoteIP and a fixed host mask. Other rows with
    // addrMode 0 take address and mask from the stored row; any other mode takes them from the
    // live interface.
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
    qorbe::addInt(o, "MTU", row.mtu());
    json_object_array_add(table, o);
    return true;
  });
}

void addDnsServers(json_object *section) {
  char dns1[16] = {}, dns2[16] = {};
  forEachRow([&](const WanRow &row) {
    // Only the first PPP row is asked for servers, and returning false ends the visit. With no PPP
    // row, both fields stay empty strings.
    if (row.mode() != kModePpp) return true;
    // The platform writes 16-byte dotted texts; keep them terminated whatever it does.
    char out1[64] = {}, out2[64] = {};
    (void)get_dns_by_wan(row.bytes, out1, out2);
    std::snprintf(dns1, sizeof dns1, "%s", out1);
    std::snprintf(dns2, sizeof dns2, "%s", out2);
    return false;
  });
  addString(section, "DNS1", dns1);
  addString(section, "DNS2", dns2);
}

void addInterfaceReport(json_object *section) {
  if (!section) return;
  addInterfaceTable(section);
  addRouteTable(section);
  addDnsServers(section);
}

// Returns [uuid, body]. Code is 0 and Result holds the object-path parameters when
// createObjectPathParams built them. Code is -1 with a null Result when it returned nullptr, for
// an unmatched path. A null path is treated as empty.
json_object *creatJsonResponseObject(const char *path, int id) {
  json_object *msg = createUuidJsonArray();
  const char *objectPath = path ? path : "";
  json_object *params = createObjectPathParams(objectPath);
  json_object *body = json_object_new_object();
  qorbe::addString(body, "RPCMethod", "GetResponse");
  qorbe::addInt(body, "ID", id);
  qorbe::addString(body, "ObjectPath", objectPath);
  qorbe::addInt(body, "Code", params ? 0 : -1);
  json_object_object_add(body, "Result", params);
  json_object_array_add(msg, body);
  return msg;
}

}  // extern "C"
