// The agent's one HTTP exchange engine.  Every message reaches a server as
// an HTTP POST made by /bin/curl (an argument vector, never a shell), its
// answer's header block and body in fixed files under /tmp.  Each kind of
// exchange is a description (Kind); one loop runs them all: run curl, read
// the answer, then back off and retry on the other URL, answer a Get at once
// with a GetResponse, or end.
//
// One rule for every kind: a run is a failed attempt, retried within the
// kind's bounds, when curl fails, when it leaves no header block, and when
// the answer's status is not 2xx (for the speed request, not 2xx, 301 or
// 302).  Each run of the message itself (not of a GetResponse) is then
// delivered, when the answer accepted the message (an empty 2xx answer, a
// reply with Code 0, a Get), or failed.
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
  int status = 0;       // the last answer's status code, 0 when there is none
  int64_t length = -1;  // its Content-Length (as _atoi reads it), -1 when it gives none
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
    // Reads an answer the rule above let through: sets postState, and
    // returns false when that answer ends the exchange as done.
    bool (*read)(Exchange &x, const HttpHead &head) = nullptr;
    void (*beforeAttempt)() = nullptr;  // before each run of the message itself
    // Each run of the message itself, once its answer is judged.
    void (*counted)(Exchange &x, bool delivered) = nullptr;
  } hooks{};
  struct Retries {
    bool bounded = false;     // the waits add up to a total that qorbe_diag_cycle bounds
    bool unlessDone = false;  // every state but CURL_POST_DONE is retried (not only a
                              // failed run and a retry code)
  } retries{};
  bool redirects = false;  // 301 and 302 answer the message too
  struct Lines {
    Line first = Line::None, retry = Line::None, get = Line::None;
  } lines{};
  struct Logs {
    const char *function = nullptr;  // names the exchange in its wait log
    const char *head = nullptr;      // before the wait for the header block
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
  bool counted = false;  // the kind has counted the exchange (result posts)
};

// Runs the exchange to its end: the first run, its retries and Get answers.
// False when a bounded exchange's waits ran out.
bool run(Exchange &x);

// For the kinds' readers: true when a 2xx answer is empty (its
// Content-Length is 0 or, without one, its body is).
bool empty(const Exchange &x, const HttpHead &head);
// Waits for the body file (1 s at a time, until 31 s after the record was
// made) and notes when the answer was read.
void awaitBody(Exchange &x);

// Runs body(p) on a detached thread that takes part in the agent's clock (a
// post or a diagnostic task).  busy, when given, is the caller's mark that
// such a thread is running: cleared when the thread ends.  False when no
// thread could be had (p is then still the caller's, busy cleared).
bool startThread(void *(*body)(void *), CurlJsonPost *p, std::atomic<bool> *busy = nullptr);

}  // namespace qorbe::exchange
