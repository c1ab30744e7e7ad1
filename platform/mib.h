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

/* Makes every value set so far durable. */
int Commit(void);
/* Applies the WLAN state: 1 after switching on, 2 after switching off. */
int config_WLAN(int action);

#ifdef __cplusplus
}
#endif

#endif
