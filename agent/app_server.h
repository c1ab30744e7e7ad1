// The location app server: the installer's phone app connects to TCP 17999
// and sends one length-prefixed JSON frame, "SetLocationInfo"; its members
// become location set A in the store and the server answers with one frame.
//
// One thread (AppProcessThread) serves every client with select over a fixed
// table of three slots.  Only that thread touches the table; tests and the
// fuzz target drive read_from_client on a slot of their own making, through
// a socket pair, while no server thread runs.
#pragma once

#include <stdint.h>

extern "C" {

#define QORBE_APP_PORT 17999
#define QORBE_APP_CLIENTS 3
// A whole frame: the 4-byte big-endian length word and at most 2044 bytes of
// payload.
#define QORBE_APP_FRAME_MAX 2048
// Seconds of uptime without data after which a client is dropped.
#define QORBE_APP_IDLE_LIMIT 30

// One client connection.  fd 0 means the slot is free.
struct SocketBuff {
  int32_t fd;
  unsigned char buf[QORBE_APP_FRAME_MAX];
  int32_t totalLen;     // payload length + 4, known once the length word is in
  int32_t recvLen;      // bytes of the frame received so far
  int32_t id;           // the request's "ID", echoed in the reply
  uint32_t lastActive;  // uptime at accept and at every read
};

extern SocketBuff socketbuff[QORBE_APP_CLIENTS];

// Starts the server thread, detached; 0, or the error of the failed start.
int StartAppThread(void);

// The server thread's body; never returns.
void *AppProcessThread(void *unused);

// Reads what the client on fd has sent.  0: keep the connection; -1: close it
// (end of stream, error, over-long frame, or its one request handled).
int read_from_client(int fd, uint32_t passTime);

// Handles the complete frame in slot and sends the reply, if any.
void processAPPClientData(SocketBuff *slot);

// Sends {"Result":result,"ID":slot->id} as one frame; the outcome is ignored.
void sendAPPClientReply(SocketBuff *slot, int result);
}

namespace qorbe::app {

// Clears every slot (the table as at start-up).
void clearSlots();

// The seconds the server waits before it tries to listen again after its
// n-th failure in a row (n from 1): short at first, never a spin.
uint32_t restartPause(unsigned failures);

// The request's outcomes.
enum Result { kOk = 0, kRefused = -1, kAlreadySet = -3 };

}  // namespace qorbe::app
