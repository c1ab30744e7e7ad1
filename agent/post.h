// The post engine: the post record that carries every exchange of the
// agent, the inform exchange (Inform0, periodic informs, the GetResponses
// that answer the server's Gets) and the reply parser that reads the JSON
// answer of every exchange that has one.
#pragma once

#include <stdint.h>

#include <atomic>

#include "agent.h"

extern "C" {
int StartCurlPostJsonThread(int flag);
CurlJsonPost *createCurlJSONPostObject(const char *primary, const char *backup, int flag);
void *CurlPostJsonThread(void *record);
void parse_curl_post_results(CurlJsonPost *p, int kind);
void CurlPostJsonDone(CurlJsonPost *p);
}

namespace qorbe::post {

// Gives the record copies of the two URLs, the primary one current; false
// (the record unchanged) when memory runs out.
bool setUrls(CurlJsonPost *p, const char *primary, const char *backup);

// True while an inform of a kind that repeats (REPORT_FLAG_SYSTEM_UP,
// REPORT_FLAG_PERIODIC) is in flight: StartCurlPostJsonThread starts no
// second one.
bool inFlight(int flag);

}  // namespace qorbe::post

// Time of the last inform attempt: written by post threads, read by the main
// loop, a single word with no lock (atomic so that the sharing is defined).
extern std::atomic<int32_t> last_inform_time;
