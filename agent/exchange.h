// The agent's one HTTP exchange engine.  Every message reaches a server as
// an HTTP POST made by /bin/curl (an argument vector, never a shell), its
// answer's header block and body in fixed files under /tmp.  Each kind of
// exchange is a description (Kind); one loop runs them all: run curl, read
// the answer, then back off and retry on the other URL, answer a Get at once
// with a GetResponse, or end.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "agent.h"

namespace qorbe {

// The one reader of a header block as curl writes it (-D), apart from the
// file: a pure function of the text.  Lines are read as the agent's line
// reader has them, the rest of a longer line dropped; a status line
// ("HTTP/...") begins an answer, so after an interim answer (100 Continue)
// the last one counts; header names match in any case, as HTTP has them.
struct HttpHead {
  std::string statusLine;  // the first line, without its line end
  int status = 0;          // the last answer's status code, 0 when there is none
  int64_t length = -1;     // its Content-Length (as _atoi reads it), -1 when it gives none
  // Its first Location header that carries an http:// address: the address,
  // from "http://" to the line end.  Empty when none did.
  std::string location;
  bool locationTooLong = false;  // one did, but longer than 255 characters
};
HttpHead parseHead(std::string_view text);

}  // namespace qorbe

namespace qorbe::exchange {

struct Exchange;

// How the command line of a run (the first, a retry, a GetResponse) is logged.
enum class Line {
  None,
  Plain,     // curl -X POST ... -d JSON,URL -o BODY -D HEAD
  Numbered,  // n=N curl -X POST ... -d JSON,URL -o BODY -D HEAD
  Full,      // /bin/curl -X POST ... -d JSON URL [-o BODY] -D HEAD
};

struct Kind {
  struct Files {
    const char *body = nullptr;  // curl -o: the answer's body; nullptr: not kept
    const char *head = nullptr;  // curl -D: the answer's header block
    // Held from making the files until they are read, where exchanges that
    // may overlap share the names; never across a wait.
    std::mutex *lock = nullptr;
  } files{};
  struct Hooks {
    // Reads the answer of a run that curl completed: sets postState, and
    // returns false when that answer ends the exchange as done.
    bool (*read)(Exchange &x) = nullptr;
    void (*beforeAttempt)() = nullptr;             // before each run of the message itself
    void (*failedAttempt)(Exchange &x) = nullptr;  // a run that is to be retried
    void (*gotGet)(Exchange &x) = nullptr;         // an answer that carries a Get
  } hooks{};
  struct Retries {
    bool bounded = false;     // the waits add up to a total that qorbe_diag_cycle bounds
    bool unlessDone = false;  // every state but CURL_POST_DONE is retried (not only a
                              // failed run and a retry code)
  } retries{};
  struct Lines {
    Line first = Line::None, retry = Line::None, get = Line::None;
  } lines{};
  struct Logs {
    const char *function = nullptr;  // names the exchange in its wait log
    const char *status = nullptr;    // before curl's exit status
    const char *retry = nullptr;     // before the number of a retry
    const char *get = nullptr;       // once a GetResponse is made
    const char *end = nullptr;       // when an answer ends the exchange undone
  } logs{};
};

// One exchange under way.
struct Exchange {
  CurlJsonPost *p;
  const Kind &kind;
  int64_t total = 0;     // bounded kinds: the waits so far (64 bits: never wraps)
  bool counted = false;  // what the kind has counted of the exchange
};

// Runs the exchange to its end: the first run, its retries and Get answers.
// False when a bounded exchange's waits ran out.
bool run(Exchange &x);

// For the kinds' readers: waits for the header file, reads and removes it;
// false when there was none to read.
bool readHead(Exchange &x, HttpHead &h);
// Waits for the answer's file (the body, or the header block where the body
// is not kept: 1 s at a time, until 31 s after the record was made) and
// notes when the answer was read.
void awaitBody(Exchange &x);

// Runs body(p) on a detached thread that takes part in the agent's clock (a
// post or a diagnostic task).  busy, when given, is the caller's mark that
// such a thread is running: cleared when the thread ends.  False when no
// thread could be had (p is then still the caller's, busy cleared).
bool startThread(void *(*body)(void *), CurlJsonPost *p, std::atomic<bool> *busy = nullptr);

}  // namespace qorbe::exchange
