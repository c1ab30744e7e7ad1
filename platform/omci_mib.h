/*
 * OMCI management framework: the calls a managed-entity plug-in makes into
 * the OMCI management daemon that loads it, and the records it hands over.
 *
 * A plug-in describes one managed entity (ME) with a MibTableInfo (the table)
 * and one MibAttrInfo per attribute, registers them with MIB_InfoRegister,
 * and from then on the daemon calls the plug-in's driver configuration for
 * every create, delete, set and get of an instance, on the daemon's thread.
 *
 * Row layout: the attributes in table order, each naturally aligned (8-bit
 * on any byte, 16-bit on 2, 32-bit on 4), a text attribute taking length + 1
 * bytes on any byte; the row's size is the end of the last attribute rounded
 * up to a multiple of 8.  Attribute 1 is always the 16-bit entity id at
 * offset 0.  Numbers in a row are in the processor's byte order: a row never
 * leaves the process; the daemon converts attributes at the OMCI wire.
 *
 * Attribute sets (MIB_ATTRS_SET) count attributes the way a plug-in does,
 * from 1 in table order, so that attribute n of a table is OMCI attribute
 * n - 1: attribute 1 is the ME id (OMCI attribute 0, never in an OMCI mask)
 * and attributes 2 to 17 are OMCI attributes 1 to 16, whose bit in the
 * 16-bit OMCI attribute mask is 0x8000 >> (n - 2).  Bit n - 1 of the set
 * word stands for attribute n.
 *
 * Alarm tables (MibAlarmTable) hold the alarm bitmap of one ME instance as
 * OMCI carries it: 224 alarm numbers (0 to 223) in 28 bytes, alarm 0 in the
 * most significant bit of byte 0.  An alarm event (MibAlarmEvent) names one
 * alarm of one instance and whether it is raised or cleared.
 *
 * This header compiles as C and as C++.
 */
#ifndef GATEWAY_PLATFORM_OMCI_MIB_H
#define GATEWAY_PLATFORM_OMCI_MIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the framework calls: the GOS result codes. */
#define MIB_OK 0
#define MIB_FAIL 1
#define MIB_ERR_PARAM 2
#define MIB_ERR_NOT_FOUND 15
#define MIB_ERR_DUPLICATE 18

/* Index of a table in the daemon, given to the plug-in by mibTable_init. */
typedef uint32_t MIB_TABLE_INDEX;

/* Driver-configuration operations. */
typedef uint32_t MIB_OPERA_TYPE;
#define MIB_SET 0
#define MIB_GET 1
#define MIB_DEL 3
#define MIB_ADD 4

/* Attribute data types, display formats and access rights. */
#define MIB_ATTR_TYPE_UINT8 0
#define MIB_ATTR_TYPE_UINT16 1
#define MIB_ATTR_TYPE_UINT32 2
#define MIB_ATTR_TYPE_STR 4
#define MIB_ATTR_DSP_STR 0
#define MIB_ATTR_DSP_DEC 1
#define MIB_ATTR_DSP_HEX 2
#define MIB_ATTR_READ 1
#define MIB_ATTR_WRITE 2
#define MIB_ATTR_READ_WRITE 3

/* OMCI message types a table answers (bit n is message type n). */
#define MIB_ACTION_SET (1u << 8)
#define MIB_ACTION_GET (1u << 9)

/* Most attributes a table has: the entity id and the 16 of an OMCI mask. */
#define MIB_ATTR_MAX 17

/* An attribute set; see the header comment for its numbering. */
typedef uint32_t MIB_ATTRS_SET;

typedef struct MibAttrInfo {
  const char *attrName;
  const char *description;
  uint32_t dataType;      /* MIB_ATTR_TYPE_* */
  uint32_t length;        /* bytes; text: most characters */
  uint32_t isIndex;       /* 1 for the entity id only */
  uint32_t attrOptionA;   /* 1: the attribute is kept in the daemon's row */
  uint32_t displayFormat; /* MIB_ATTR_DSP_* */
  uint32_t access;        /* MIB_ATTR_READ or MIB_ATTR_READ_WRITE */
  uint32_t attrOptionB;   /* 1: the daemon may report a change of it unasked */
  uint32_t attrOptionC;   /* reporting class, passed through */
} MibAttrInfo;

typedef struct MibTableInfo {
  const char *tableName;
  const char *shortName;
  const char *description;
  uint32_t classId;
  uint32_t tableOptionA; /* 0 */
  uint32_t tableOptionB; /* 4 */
  uint32_t actions;      /* MIB_ACTION_* */
  uint32_t attrCount;    /* entity id included */
  uint32_t rowSize;
  void *defaultRow;
  MibAttrInfo *attrs;
} MibTableInfo;

/* One alarm of one instance.  alarm: the alarm number (0 to 223) in the low
 * byte, MIB_ALARM_RAISED when the alarm is raised, clear otherwise. */
typedef struct MibAlarmEvent {
  uint16_t alarm;
  uint16_t instanceId;
} MibAlarmEvent;
#define MIB_ALARM_RAISED 0x8000u
#define MIB_ALARM_NUMBER_MAX 223

#define MIB_ALARM_BITMAP_BYTES 28
typedef struct MibAlarmTable {
  uint8_t alarmBitmap[MIB_ALARM_BITMAP_BYTES];
} MibAlarmTable;

typedef int (*MIB_DRV_CFG_FUNC)(void *pOldRow, void *pNewRow, MIB_OPERA_TYPE operation,
                                MIB_ATTRS_SET attrSet);
typedef int (*MIB_DUMP_FUNC)(void *pRow);
typedef int (*MIB_ALARM_HANDLER_FUNC)(MIB_TABLE_INDEX tableIndex, MibAlarmEvent event,
                                      uint16_t *pInstanceId, uint32_t *pNotify);
typedef void (*MIB_RESERVED_FUNC)(void);

/* The operations of a table: nine slots, unused ones null. */
typedef struct MibTableOper {
  MIB_DRV_CFG_FUNC drvCfg;             /* 0 */
  MIB_RESERVED_FUNC reserved1;         /* 1 */
  MIB_RESERVED_FUNC reserved2;         /* 2 */
  MIB_DUMP_FUNC dumpMib;               /* 3 */
  MIB_RESERVED_FUNC reserved4;         /* 4 */
  MIB_RESERVED_FUNC reserved5;         /* 5 */
  MIB_RESERVED_FUNC reserved6;         /* 6 */
  MIB_ALARM_HANDLER_FUNC alarmHandler; /* 7 */
  MIB_RESERVED_FUNC reserved8;         /* 8 */
} MibTableOper;

/* Table callback: after the driver has accepted a create (MIB_ADD) or a set
 * (MIB_SET), the daemon hands it the attributes whose value changed, which
 * it is about to report to the OLT; the callback may take attributes out.
 * Result 0, or an error the daemon logs. */
typedef int (*MIB_CALLBACK_FUNC)(MIB_TABLE_INDEX tableIndex, void *pOldRow, void *pNewRow,
                                 MIB_ATTRS_SET *pAttrSet, MIB_OPERA_TYPE operation);
/* The one kind of table callback: run after the driver. */
#define MIB_CALLBACK_AFTER_DRIVER 0

/* Registers a table.  The records must live as long as the process.  A table
 * whose descriptor breaks the row rule is refused (MIB_ERR_PARAM, with a
 * message on standard output); a second registration of an index or of a
 * table name is refused with MIB_ERR_DUPLICATE. */
int MIB_InfoRegister(MIB_TABLE_INDEX tableIndex, MibTableInfo *pTableInfo,
                     MibTableOper *pOperations);
int MIB_RegisterCallback(MIB_TABLE_INDEX tableIndex, uint32_t kind, MIB_CALLBACK_FUNC callback);

/* Attribute sets. */
int MIB_IsInAttrSet(const MIB_ATTRS_SET *pAttrSet, uint32_t attrIndex);
int MIB_ClearAttrSet(MIB_ATTRS_SET *pAttrSet);
int MIB_SetAttrSet(MIB_ATTRS_SET *pAttrSet, uint32_t attrIndex);

/* Copies attribute attrIndex (from 1) of the row into pOut; size must be the
 * attribute's size in the row (text: length + 1). */
int MIB_GetAttrFromBuf(MIB_TABLE_INDEX tableIndex, uint32_t attrIndex, void *pOut, const void *pRow,
                       uint32_t size);

/* The stored row of the instance whose entity id pRow carries; size must be
 * the table's rowSize.  MIB_Set stores a row over an existing instance. */
int MIB_Get(MIB_TABLE_INDEX tableIndex, void *pRow, uint32_t size);
int MIB_Set(MIB_TABLE_INDEX tableIndex, const void *pRow, uint32_t size);

/* The table's name, or "?" for an index no table has. */
const char *MIB_GetTableName(MIB_TABLE_INDEX tableIndex);

/* Alarm tables, one per instance: created clear by add, removed by del
 * (both take the instance's row); get and set copy it (0 = success). */
int mib_alarm_table_add(MIB_TABLE_INDEX tableIndex, const void *pRow);
int mib_alarm_table_del(MIB_TABLE_INDEX tableIndex, const void *pRow);
int mib_alarm_table_get(MIB_TABLE_INDEX tableIndex, uint16_t instanceId, MibAlarmTable *pTable);
int mib_alarm_table_set(MIB_TABLE_INDEX tableIndex, uint16_t instanceId,
                        const MibAlarmTable *pTable);
/* Merges an event into a table: sets *pNotify to 1 when the table changed
 * and to 0 when it did not.  MIB_ERR_PARAM for an alarm number above 223. */
int mib_alarm_table_update(MibAlarmTable *pTable, MibAlarmEvent event, uint32_t *pNotify);

/* Whether the circuit pack in slot slotId (0xFF: the device as a whole)
 * withholds notifications now: *pSuppressed 1 if so, else 0. */
#define OMCI_SLOT_ANY 0xFF
int omci_is_notify_suppressed_by_circuitpack(uint8_t slotId, uint32_t *pSuppressed);

/* ME id of an Ethernet UNI's physical path termination point to its switch
 * port and to its PoE port: 0 on success, MIB_ERR_NOT_FOUND for an id that
 * names no such port. */
int pptp_eth_uni_me_id_to_switch_port(uint16_t meId, uint16_t *pSwitchPort);
int poe_me_id_to_port_id(uint16_t meId, uint32_t *pPortId);

#ifdef __cplusplus
}
#endif

#endif /* GATEWAY_PLATFORM_OMCI_MIB_H */
