/*
 * Call journal of the host's platform stand-ins.
 *
 * The stand-ins (OMCI framework, PoE controller) note each platform call a
 * program makes, one line per call such as "poe_set_af_at_mode(1, 1)", so
 * that a test can check which calls were made and in which order across the
 * stand-ins.  Recording is off until host_journal_enable(1); the journal
 * keeps at most HOST_JOURNAL_CAP bytes and then notes that it is full.
 *
 * Host only: nothing of this ships on a gateway.  Compiles as C and C++.
 */
#ifndef GATEWAY_HOST_JOURNAL_H
#define GATEWAY_HOST_JOURNAL_H

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_JOURNAL_CAP (1024 * 1024)

void host_journal_enable(int on);
/* Notes one call, printf style; a line end is added. */
void host_journal_add(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* The lines noted since the last clear, each ending in a line end.  The text
 * stays valid until the next add or clear. */
const char *host_journal_text(void);
void host_journal_clear(void);

#ifdef __cplusplus
}
#endif

#endif /* GATEWAY_HOST_JOURNAL_H */
