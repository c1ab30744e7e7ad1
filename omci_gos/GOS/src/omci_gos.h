/*
 * libomci_gos: the OMCI support library.
 *
 * Byte-order and buffer-field helpers, a System V message-queue transport, a
 * signal-driven timer service, small utilities and the log level that the
 * OMCI daemon and its plug-ins share.  Compiles as C and as C++.
 */
#ifndef OMCI_GOS_H
#define OMCI_GOS_H

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(OMCI_GOS_BUILDING)
#include "gw_export.h"
#define GOS_API GW_EXPORT
#else
#define GOS_API
#endif

/* Result codes of the library; the values are fixed. */
enum {
  GOS_OK = 0,
  GOS_FAIL = 1,
  GOS_ERR_PARAM = 2,
  GOS_ERR_NOT_FOUND = 15,
  GOS_ERR_SYS = 16,
  GOS_ERR_DUPLICATE = 18
};

/* ---- Byte order and buffer fields ---------------------------------------- */

/* A 64-bit value as two 32-bit words, the more significant first. */
typedef struct {
  uint32_t hi;
  uint32_t lo;
} UINT64;

GOS_API uint16_t GOS_Htons(uint16_t val);
GOS_API uint16_t GOS_Ntohs(uint16_t val);
GOS_API uint32_t GOS_Htonl(uint32_t val);
GOS_API uint32_t GOS_Ntohl(uint32_t val);
GOS_API UINT64 GOS_Htonll(UINT64 val);
GOS_API UINT64 GOS_Ntohll(UINT64 val);
GOS_API uint8_t GOS_HtonByte(uint8_t val);
GOS_API void GOS_SetUINT32(uint32_t *pDest, uint32_t val);
GOS_API uint32_t GOS_GetUINT32(const uint32_t *pVal);
GOS_API void GOS_SetUINT16(uint16_t *pDest, uint16_t val);
GOS_API uint16_t GOS_GetUINT16(const uint16_t *pVal);
/* Writes the `size` least significant bytes of `val`, most significant first. */
GOS_API void GOS_UINT64ToBuff(UINT64 val, uint8_t *buf, uint32_t size);
/* Reads `bufSize` (1 to 8) bytes as a big-endian number. */
GOS_API UINT64 GOS_BuffToUINT64(const uint8_t *buf, uint32_t bufSize);

/* ---- Message queues ------------------------------------------------------ */

/*
 * Header of every queued message.  On the 32-bit target it is 20 bytes; where
 * the message-type word (long) is wider, mtype widens and the header with it.
 */
typedef struct {
  long mtype;    /* System V message type, > 0 */
  uint32_t rsvd; /* 0 */
  uint32_t kind; /* sender's value, passed through */
  uint32_t arg;  /* sender's value; 0 from OMCI_SendMsg */
  uint32_t len;  /* total length, header included */
} OMCI_MSG_HDR_T;

/* Largest message, header included (the size of a send buffer). */
#define OMCI_MSG_MAX_SIZE 2000

GOS_API int32_t omci_CreateMsgQ(int32_t key);
GOS_API int32_t omci_DeleteMsgQ(int32_t qid);
/* Blocks for a message selected by msgType; `len` bounds the text after the
 * mtype word, so `buf` must hold len + sizeof(long) bytes. */
GOS_API int32_t OMCI_RecvFromMsgQ(int32_t qid, void *buf, uint32_t len, long msgType);
GOS_API OMCI_MSG_HDR_T *omci_CreateMsg(void *sendBuf, uint32_t kind, long mtype, uint32_t arg,
                                       uint32_t totalLen);
GOS_API int32_t OMCI_SendToMsgQ(int32_t key, const void *msg, uint32_t size);
GOS_API int32_t OMCI_SendMsg(int32_t key, uint32_t kind, long mtype, const void *data,
                             uint32_t dataLen);
GOS_API int32_t OMCI_TaskDelay(uint32_t ms);

/* ---- Timer service ------------------------------------------------------- */

typedef int32_t (*OMCI_TIMER_CB_T)(uint16_t majorId, uint16_t minorId, uint32_t userData);

/* One live timer.  The handle comes first. */
typedef struct OMCI_TIMER_ENTRY_S {
  timer_t timerHandle;
  OMCI_TIMER_CB_T callback;
  uint16_t majorId;
  uint16_t minorId;
  uint32_t userData;
  struct OMCI_TIMER_ENTRY_S *next;
  struct OMCI_TIMER_ENTRY_S **pprev; /* the link that points at this entry */
} OMCI_TIMER_ENTRY_T;

/* Number of timer signals: index i is SIGRTMIN + 5 + i. */
#define OMCI_TIMER_SIGNAL_COUNT 7

GOS_API extern pthread_mutex_t gOmciTimerListAccessMutex;
/* [0] is read by the dispatch thread, [1] written by the signal handler. */
GOS_API extern int gTimerSocketFd[2];

GOS_API int32_t omci_timer_init(void);
GOS_API int32_t omci_timer_deinit(void);
GOS_API int32_t omci_timer_create(uint16_t majorId, uint16_t minorId, struct timespec time,
                                  int32_t periodic, uint32_t userData, OMCI_TIMER_CB_T callback,
                                  uint32_t sigIdx);
GOS_API int32_t omci_timer_stop(uint16_t majorId, uint16_t minorId);
GOS_API int32_t omci_timer_restart(uint16_t majorId, uint16_t minorId, struct timespec time,
                                   int32_t periodic);
GOS_API int32_t omci_timer_stop_and_delete_by_id(uint16_t majorId, uint16_t minorId,
                                                 uint32_t *remainingSeconds,
                                                 uint32_t *remainingNanoseconds);
GOS_API int32_t omci_timer_delete_by_id(uint16_t majorId, uint16_t minorId);
GOS_API int32_t omci_timer_delete_by_entry(OMCI_TIMER_ENTRY_T *entry);
GOS_API OMCI_TIMER_ENTRY_T *omci_timer_search(uint16_t majorId, uint16_t minorId);
GOS_API int32_t omci_timer_executed_cb(timer_t handle);
GOS_API int32_t omci_timer_setSignalMask(uint32_t mask);

/* ---- Utilities and log level --------------------------------------------- */

/* Log level set by the program that loads the library; 0 at load. */
GOS_API extern int32_t gLogLevel;

GOS_API int32_t omci_util_is_allZero(const uint8_t *buf, uint32_t len);
GOS_API int32_t omci_util_is_all0xFF(const uint8_t *buf, uint32_t len);
GOS_API int32_t omci_util_is_digit(const char *str);
GOS_API double omci_util_log10(double x);
GOS_API char *omci_util_trim_space(char *str);
GOS_API char *omci_util_space_tokenize(char *line, char **savePtr);

#ifdef __cplusplus
}
#endif

#endif /* OMCI_GOS_H */
