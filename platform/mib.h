/*
 * Configuration store and system library of the gateway (libmib.so.0).
 *
 * Items are addressed by number; numbers are kept in the processor's byte
 * order, texts NUL-terminated.  A text item whose first byte is 0 counts as
 * unset; a flag item counts as set when non-zero.  Every call is safe from any
 * thread of any process: a value set by one process is read by every other
 * at once, and becomes durable (survives a crash or a power cut) once
 * mib_update() has returned.
 *
 * This header compiles as C and as C++.
 */
#ifndef GATEWAY_PLATFORM_MIB_H
#define GATEWAY_PLATFORM_MIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of mib_update(). */
#define MIB_UPDATE_CURRENT 8

/* Kinds of getSYS2Str(). */
#define SYS_FWVERSION 8

/* Kinds of getInAddr(). */
#define IP_ADDR 0
#define DST_IP_ADDR 1
#define SUBNET_MASK 2
#define HW_ADDR 4

/* Item numbers used by the system's programs. */
#define MIB_PON_LOID 277
#define MIB_WAN_CONNECTION_TBL 354
#define MIB_WLAN_GUARD_INTERVAL 599
#define MIB_WLAN_OFF 677
#define MIB_DEVICE_MAC_ADDR 704
#define MIB_DEVICE_SERIAL_NUMBER 724
#define MIB_PON_MODE 801
#define MIB_DEVICE_MODEL_NAME 926
#define MIB_MW_INTF_DEBUG 1105
#define MIB_QORBE_A_LOCATION_OK 1401
#define MIB_QORBE_A_LONGITUDE 1402
#define MIB_QORBE_A_LATITUDE 1403
#define MIB_QORBE_A_ELEVATION 1404
#define MIB_QORBE_A_HORIZONTAL_ERROR 1405
#define MIB_QORBE_A_AREA_CODE 1407
#define MIB_QORBE_A_LOCK_TIME 1408
#define MIB_QORBE_A_GIS_DIGEST 1409
#define MIB_QORBE_B_LOCATION_OK 1410
#define MIB_QORBE_B_LONGITUDE 1411
#define MIB_QORBE_B_LATITUDE 1412
#define MIB_QORBE_B_ELEVATION 1413
#define MIB_QORBE_B_HORIZONTAL_ERROR 1414
#define MIB_QORBE_B_AREA_CODE 1416
#define MIB_QORBE_B_LOCK_TIME 1417
#define MIB_QORBE_B_GIS_DIGEST 1418
#define MIB_QORBE_REG_ID 1419
#define MIB_QORBE_SUCCESS_TASK 1420
#define MIB_QORBE_FAIL_TASK 1421
#define MIB_QORBE_FAIL_INFORM 1422
#define MIB_QORBE_SUCCESS_INFORM 1423
#define MIB_QORBE_FAIL_RESULT 1424
#define MIB_QORBE_SUCCESS_RESULT 1425
#define MIB_QORBE_LAST_INFORM_TIME 1426
#define MIB_QORBE_SERVER_URL 1427
#define MIB_QORBE_SERVER_BACKUP_URL 1428
#define MIB_QORBE_INFORM_INTERVAL 1429
#define MIB_QORBE_UUID 1430
#define MIB_QORBE_A_VERTICAL_ERROR 1431
#define MIB_QORBE_B_VERTICAL_ERROR 1432
#define MIB_QORBE_LAST_TASK_TIME 1433
#define MIB_QORBE_DIAG_CYCLE 1434
#define MIB_QORBE_SPEED_URL 1435
#define MIB_QORBE_SPEED_BACKUP_URL 1436
#define MIB_QORBE_TRACEROUTE_HOST 1437
#define MIB_QORBE_APP_CLIENT_TIMEOUT 1438

/* Size of one row of MIB_WAN_CONNECTION_TBL. */
#define MIB_WAN_ROW_SIZE 2608

/* Fields of a WAN connection row: byte offsets (numbers in the processor's
 * byte order, addresses in network order, texts NUL-terminated). */
#define WAN_ROW_NAME 24             /* text, 64 bytes: the connection's display name */
#define WAN_ROW_PPPOE_SERVICE 149   /* text, two 25-byte halves */
#define WAN_ROW_DNS_MODE 206        /* 1 byte */
#define WAN_ROW_LAN_DHCP 804        /* 1 byte */
#define WAN_ROW_IP_VERSION 807      /* 1 byte */
#define WAN_ROW_IPV6_ADDR 809       /* 16 bytes */
#define WAN_ROW_IPV6_GATEWAY 825    /* 16 bytes */
#define WAN_ROW_IPV6_PREFIX_LEN 858 /* 1 byte */
#define WAN_ROW_IPV6_ADDR_MODE 932  /* 1 byte */
#define WAN_ROW_DHCPV6_FLAGS 933    /* 1 byte; 0x02: prefix delegation */
#define WAN_ROW_IPV6_DNS1 1032      /* 16 bytes */
#define WAN_ROW_IPV6_DNS2 1048      /* 16 bytes */

/* Size of a WAN connection's display name (getWanName), terminator included. */
#define MIB_WAN_NAME_SIZE 64

/* One WLAN (SSID) record (wlan_getEntry): ids 1-4 the first radio, 5 on the
 * second, and its fields. */
#define MIB_WLAN_ROW_SIZE 320
#define WLAN_ROW_ENCRYPTION 1 /* 1 byte */
#define WLAN_ROW_KEY 6        /* text, 64 characters and the terminator */
#define WLAN_ROW_DISABLED 146 /* 1 byte */
#define WLAN_ROW_SSID 147     /* text, 32 characters and the terminator */
#define WLAN_ROW_HIDDEN 186   /* 1 byte */
#define WLAN_ROW_BAND 264     /* 1 byte */
#define WLAN_ROW_MAX_STA 266  /* 16-bit station limit */

/* The WAN configuration data 2 row: the image a request carries. */
typedef struct Wan2ConfigRow {
  uint16_t entityId;
  char connectionName1[25];
  char connectionName2[25];
  uint8_t ipVersion;
  uint8_t ipv6Address[17]; /* 16 address bytes in each IPv6 field */
  uint8_t ipv6Mask[17];
  uint8_t ipv6Gateway[17];
  uint8_t ipv6PriDns[17];
  uint8_t ipv6SecDns[17];
  uint8_t autoGetIpv6Addr;
  uint8_t dhcpv6PrefixDelegation;
  uint8_t autoGetDnsAddr;
  char pppoeServiceName1[25];
  char pppoeServiceName2[25];
  uint8_t lanDhcp;
} Wan2ConfigRow; /* 192 bytes */

/* changeMask bits of a Wan2ConfigRequest: which fields of its row image apply. */
#define WAN2_IP_VERSION 0x1u
#define WAN2_IPV6_ADDRESS 0x2u
#define WAN2_IPV6_MASK 0x4u
#define WAN2_IPV6_GATEWAY 0x8u
#define WAN2_IPV6_PRI_DNS 0x10u
#define WAN2_IPV6_SEC_DNS 0x20u
#define WAN2_DHCPV6_PD 0x40u
#define WAN2_LAN_DHCP 0x80u
#define WAN2_AUTO_DNS 0x100u
#define WAN2_PPPOE_SERVICE 0x200u /* either half of the service name */
#define WAN2_AUTO_IPV6 0x400u

typedef struct Wan2ConfigRequest {
  uint8_t index; /* the WAN connection, from 1 */
  uint8_t reserved[3];
  uint32_t changeMask;
  Wan2ConfigRow row;
} Wan2ConfigRequest; /* 200 bytes */

/* The Wi-Fi SSID configuration row: the image a request carries. */
typedef struct SsidConfigRow {
  uint16_t entityId;
  char ssidName1[26]; /* SSID characters 1-25 */
  char ssidName2[8];  /* 26-32 */
  uint8_t ssidAdmin;
  uint8_t ssidBroadAdmin;
  uint16_t ssidMaxsta;
  uint8_t wlanStandard;
  uint8_t encryptMode;
  char encryptKey1[26]; /* key characters 1-25 */
  char encryptKey2[26]; /* 26-50 */
  char encryptKey3[15]; /* 51-64 */
  uint8_t sgi;
  uint8_t reserved[2];
} SsidConfigRow; /* 112 bytes */

/* changeMask bits of an SsidConfigRequest. */
#define SSID_NAME 0x1u /* either part of the SSID */
#define SSID_ADMIN 0x2u
#define SSID_BROADCAST 0x4u
#define SSID_ENCRYPT_MODE 0x8u
#define SSID_KEY1 0x10u
#define SSID_KEY2 0x20u
#define SSID_KEY3 0x40u
#define SSID_MAX_STA 0x80u
#define SSID_WLAN_STANDARD 0x100u
#define SSID_SGI 0x200u

typedef struct SsidConfigRequest {
  uint8_t index; /* the SSID, from 1 */
  uint8_t reserved[3];
  uint32_t changeMask;
  SsidConfigRow row;
} SsidConfigRequest; /* 120 bytes */

/* Store. */
int mib_get(int id, void *value);
int mib_set(int id, const void *value);
int mib_update(int type, int id);
unsigned int mib_chain_total(int chain);
int mib_chain_get(int chain, unsigned int index, void *row);
/* Chain edits used by the platform's own tools. */
int mib_chain_add(int chain, const void *row);
int mib_chain_update(int chain, const void *row, unsigned int index);
int mib_chain_delete(int chain, unsigned int index);

/* Runs the program `path` with `count` argument strings (no shell).  With
 * wait 1 returns 0 when it exited with status 0, non-zero otherwise; with
 * wait 0 returns at once (0 when it started). */
int va_cmd(const char *path, int count, int wait, ...);

int getSYS2Str(int kind, char *buf);
char *ifGetName(int ifindex, char *buf, unsigned int len);
int getInAddr(const char *ifname, int kind, void *out);
int get_dns_by_wan(const void *wanRow, char *dns1, char *dns2);

/* WAN connections and WLAN records.
 *
 * getWanName writes the display name of a WAN connection row as text into
 * `name`, which holds MIB_WAN_NAME_SIZE bytes; 0, or -1 for a null argument.
 *
 * set_wan2_config applies the fields of a request's row image that its
 * changeMask names to WAN connection row index - 1, translating the OMCI
 * values into the row's encodings, so that a later read gives them back.
 * wlan_getEntry copies WLAN record `index` (from 0) into `entry`
 * (MIB_WLAN_ROW_SIZE bytes): 1, or 0 when there is no such record (and the
 * entry is zeroed).  set_ssid_config does for WLAN record index - 1 what
 * set_wan2_config does for a WAN row.
 *
 * Both setters return 0 when every named field was applied, 1 when some
 * field carried a value the record has no encoding for (that field is left
 * as it was, the others applied), -1 when nothing was applied (no such row,
 * a null request, the store failing).  Safe from any thread. */
int getWanName(const void *wanRow, char *name);
int set_wan2_config(const Wan2ConfigRequest *request);
int wlan_getEntry(void *entry, int index);
int set_ssid_config(const SsidConfigRequest *request);

/* Makes every value set so far durable. */
int Commit(void);
/* Applies the WLAN state: 1 after switching on, 2 after switching off. */
int config_WLAN(int action);

#ifdef __cplusplus
}
#endif

#endif
