/*
 * The host's stand-in for the OMCI management daemon, as a library door:
 * omci_host (the program) and the tests hand it command lines.
 *
 * Commands, one a line ("#" starts a comment; NAME=VALUE pairs name
 * attributes; ID is a decimal or 0x entity id):
 *   tables                           the registered tables
 *   attrs TABLE                      a table's attributes
 *   instances TABLE                  a table's instances
 *   create TABLE ID [NAME=VALUE...]  OLT create: the driver's ADD, then the row is stored
 *   delete TABLE ID                  OLT delete: the driver's DEL, then the row is dropped
 *   set TABLE ID NAME=VALUE...       OLT set: the driver's SET, then the row is stored
 *   get TABLE ID [NAME...]           OLT get (no names: every attribute)
 *   store TABLE ID NAME=VALUE...     the daemon's own update of a stored row, no driver
 *   dump TABLE ID                    the plug-in's dump of the stored row
 *   alarm TABLE ID NUMBER on|off     an alarm event through the table's alarm handler
 *   alarms TABLE ID                  the instance's raised alarms
 *   suppress on|off                  the circuit pack withholds notifications, or not
 *   loglevel [N]                     show or set gLogLevel
 *   counters                         the OMCI channel's counters
 *   help, quit
 * Values: integers in decimal (a leading - for signed ones) or 0x hex;
 * texts bare or in double quotes (\" \\ \n \t \xHH), or 0x followed by hex
 * byte pairs for raw bytes.
 *
 * Host only.  Compiles as C and C++.
 */
#ifndef GATEWAY_HOST_OMCI_HOST_H
#define GATEWAY_HOST_OMCI_HOST_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OMCI_HOST_LINE_MAX 4096

/* Runs one command line, printing its results (and its one-line error) on
 * out.  Returns 0 when the command succeeded, 1 when it failed, 2 for quit. */
int omci_host_exec(FILE *out, const char *line);
/* Forgets every table, row and alarm table (tests, fuzzing). */
void omci_host_reset(void);
/* A command line as a transcript may show it: the value of every attribute
 * that holds a secret (a name with "key" in it, as the Wi-Fi keys) replaced
 * by "********", as results show them too.  The caller frees the copy; null
 * when out of memory. */
char *omci_host_shown_line(const char *line);

/* The OMCI channel: the daemon as a virtual ONU answering an OLT's OMCI
 * messages (baseline and extended, as G.988 lays them out) over the tables.
 *
 * omci_host_onu_start makes the instances of `instances` (lines of "TABLE ID
 * [ID...]", "#" comments), again at each MIB reset; sessionKey (16 bytes, or
 * null) is the OLT session's key for extended messages' integrity check.
 * Log lines (every message in and out, summarised, secrets masked) go to
 * `log` (may be null).  Returns 0; 1 when some instances could not be made
 * (said on log, the channel runs); 2 when the list does not parse (said on
 * log, no channel). */
#define OMCI_HOST_FRAME_MAX 1980
int omci_host_onu_start(const char *instances, const uint8_t *sessionKey, FILE *log);
void omci_host_onu_stop(void);
/* One datagram from the OLT at nowMs (a monotonic clock): the size of its
 * answer, written to `answer` (OMCI_HOST_FRAME_MAX bytes), or 0 for none. */
size_t omci_host_onu_input(const uint8_t *message, size_t size, uint64_t nowMs, uint8_t *answer);
/* The next notification for the OLT (attribute value change, alarm): its
 * size, written to `frame` (OMCI_HOST_FRAME_MAX bytes), or 0 for none. */
size_t omci_host_onu_notice(uint8_t *frame);

struct omci_host_onu_counts {
  uint64_t received, answered, repeated;
  uint64_t badLength, badDevice, badTrailer, noKey, notRequest;
  uint64_t notices, noticesDropped;
};
/* 0 with the counters, 1 when no channel runs. */
int omci_host_onu_counters(struct omci_host_onu_counts *out);

#ifdef __cplusplus
}
#endif

#endif /* GATEWAY_HOST_OMCI_HOST_H */
