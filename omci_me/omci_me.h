/*
 * The managed-entity plug-in contract, plug-in side.
 *
 * A plug-in is a shared library that the OMCI management daemon loads.  It
 * exports mibTable_init, which the daemon calls once with the table index it
 * chose; the plug-in stores the index in its MIB_TABLE_<NAME>_INDEX global,
 * registers its descriptor records (MibTableInfo, MibAttrInfo[], MibTableOper)
 * with MIB_InfoRegister and its table callback (or none) with
 * MIB_RegisterCallback, and returns 0.  From then on the daemon calls the
 * driver configuration, dump and alarm handler through the operations record,
 * on the daemon's own thread.  Every exported name other than mibTable_init
 * carries the table's name, so that plug-ins loaded into one daemon never
 * collide.
 *
 * Driver configuration results: 0 done, 1 failed (and for operations other
 * than MIB_SET, MIB_GET, MIB_DEL and MIB_ADD), 2 bad arguments.
 *
 * Messages: printf on standard output, each followed by a line end; traces
 * only when the daemon's gLogLevel (libomci_gos) is above 3, errors above 1.
 *
 * This header compiles as C and as C++.
 */
#ifndef GATEWAY_OMCI_ME_H
#define GATEWAY_OMCI_ME_H

#include <stdarg.h>
#include <stdio.h>

#include "gw_export.h"
#include "omci_gos.h"
#include "omci_mib.h"

#define ME_OK 0
#define ME_FAIL 1
#define ME_ERR_PARAM 2

/* The attribute description every table shares. */
#define ME_ATTR_OPTION_A 1
#define ME_TABLE_OPTION_A 0
#define ME_TABLE_OPTION_B 4
#define ME_ACTIONS (MIB_ACTION_SET | MIB_ACTION_GET)

#ifdef __cplusplus
extern "C" {
#endif

GW_EXPORT int mibTable_init(MIB_TABLE_INDEX tableIndex);

/* A step-by-step trace (gLogLevel above 3), then a line end. */
static inline __attribute__((format(printf, 1, 2))) void me_trace(const char *format, ...) {
  if (gLogLevel <= 3) return;
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
  putchar('\n');
}

/* An error (gLogLevel above 1), then a line end. */
static inline __attribute__((format(printf, 1, 2))) void me_error(const char *format, ...) {
  if (gLogLevel <= 1) return;
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
  putchar('\n');
}

/* The alarm handler the CATV configuration and loopback detection tables
 * share: merges the event into the instance's alarm table and says whether
 * the OLT is to be notified.  Results 0, 1 (alarm table unreadable or not
 * stored) and 2 (a null out pointer).  Built into each plug-in that uses it,
 * not exported: each exports it under its own table's name. */
int me_alarm_handler(MIB_TABLE_INDEX tableIndex, MibAlarmEvent event, uint16_t *pInstanceId,
                     uint32_t *pNotify);

#ifdef __cplusplus
}

#include <cstddef>
#include <cstring>

namespace me {

/* The entity id a row carries (attribute 1), read through the framework. */
inline uint16_t entityIdOf(MIB_TABLE_INDEX tableIndex, const void *row) {
  uint16_t id = 0;
  (void)MIB_GetAttrFromBuf(tableIndex, 1, &id, row, sizeof id);
  return id;
}

/* A dump line of a text field: up to its first zero byte, never past the field. */
inline void printText(const char *label, const char *field, size_t size) {
  printf("%s: %.*s\n", label, static_cast<int>(strnlen(field, size)), field);
}

/* Where the row rule puts the attribute at position i (from 0) of a descriptor table, and
 * the size of a row, so that each plug-in can check its row record against
 * its attribute table at compile time. */
constexpr uint32_t fieldSize(const MibAttrInfo &a) {
  return a.dataType == MIB_ATTR_TYPE_STR ? a.length + 1 : a.length;
}
constexpr uint32_t fieldAlign(const MibAttrInfo &a) {
  return a.dataType == MIB_ATTR_TYPE_STR ? 1 : a.length;
}
template <size_t N>
constexpr uint32_t ruleOffset(const MibAttrInfo (&attrs)[N], size_t position) {
  uint32_t end = 0, offset = 0;
  for (size_t i = 0; i <= position && i < N; ++i) {
    const uint32_t align = fieldAlign(attrs[i]);
    offset = (end + align - 1) / align * align;
    end = offset + fieldSize(attrs[i]);
  }
  return offset;
}
template <size_t N>
constexpr uint32_t ruleRowSize(const MibAttrInfo (&attrs)[N]) {
  const uint32_t end = ruleOffset(attrs, N - 1) + fieldSize(attrs[N - 1]);
  return (end + 7) / 8 * 8;
}

/* An attribute of the vendor tables: option A 1, option B 0, option C 1. */
constexpr MibAttrInfo attr(const char *name, const char *description, uint32_t type,
                           uint32_t display, uint32_t access) {
  const uint32_t length = type == MIB_ATTR_TYPE_UINT8 ? 1 : type == MIB_ATTR_TYPE_UINT16 ? 2 : 4;
  return MibAttrInfo{name, description, type, length, 0, ME_ATTR_OPTION_A, display, access, 0, 1};
}
constexpr MibAttrInfo entityIdAttr() {
  MibAttrInfo a =
      attr("EntityID", "Entity ID", MIB_ATTR_TYPE_UINT16, MIB_ATTR_DSP_HEX, MIB_ATTR_READ);
  a.isIndex = 1;
  return a;
}

}  // namespace me
#endif

#endif /* GATEWAY_OMCI_ME_H */
