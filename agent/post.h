// Pieces of the post engine that every exchange of the agent shares: the
// inform posts here, and the speed-test and traceroute posts.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "agent.h"

namespace qorbe::post {

// Seconds to wait before retry number `attempt` (1, 2, ...): 10, 20, 40, ...
// 2560, then 5120 from the 10th on.
int32_t backoffWait(int attempt);

// Only http and https URLs are handed to curl: a URL from the store that
// began with "-" would otherwise be read by curl as an option.
bool urlAcceptable(const char *url);

// Runs /bin/curl for the record's post_json against its current url, with
// -o bodyFile (left out when null) and -D headFile, after making both names
// fresh files of ours.  Returns curl's status: 0 success, non-zero failure
// (-1 when curl was not started).
int runCurl(CurlJsonPost *p, const char *bodyFile, const char *headFile);

// The lines of a header block as curl wrote it, split at each '\n', each
// cut to 1023 characters (the rest of a longer line is dropped).
std::vector<std::string> headerLines(const std::string &text);

// Reads a header file as curl wrote it: the content length of a 200 answer
// (0 when there is no "HTTP/1.1 200 OK" line or no length after it).  False
// when the file cannot be read.
bool contentLength(const char *headFile, int32_t &length);

// Switches url to the other of the two URLs.
void switchUrl(CurlJsonPost *p);

// The body file of an exchange kind (nullptr for an unknown kind).
const char *resultFile(int kind);

// Starts body(p) on a detached thread that takes part in the agent's clock:
// an inform post, a speed-test or a traceroute task.  False when no thread
// could be had (p is then still the caller's).
bool startThread(void *(*body)(void *), CurlJsonPost *p);

}  // namespace qorbe::post
