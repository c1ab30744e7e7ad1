#include "diag_parse.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lines.h"
#include "log.h"

namespace qorbe::diag {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The first blank-free word of a value.
std::string_view firstWord(std::string_view v) {
  size_t b = 0;
  while (b < v.size() && isBlank(v[b])) ++b;
  size_t e = b;
  while (e < v.size() && !isBlank(v[e])) ++e;
  return v.substr(b, e - b);
}

// A decimal integer as the C library reads one (leading blanks, sign,
// digits), clamped to 32 bits; 0 when there are no digits.
long long decimal(std::string_view v, long long lo, long long hi) {
  std::string s(v.substr(0, 64));
  errno = 0;
  long long n = std::strtoll(s.c_str(), nullptr, 10);
  if (n < lo) n = lo;
  if (n > hi) n = hi;
  return n;
}

// One sample number: a non-negative decimal, kept within what a 64-bit real
// and the message's 32-bit integers can carry sensibly.
double sampleValue(std::string_view v) {
  std::string s(lines::trimEnd(v).substr(0, 64));
  char *end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || !std::isfinite(d) || d < 0) return 0;
  return d > 1e15 ? 1e15 : d;
}

void copyCut(char *dst, size_t size, std::string_view src) {
  size_t n = src.size() < size - 1 ? src.size() : size - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

void classify(QORBESpeedDiagResult &d) {
  static const struct {
    int32_t code, detail;
  } kClasses[] = {{0, 0}, {1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}, {3, 0}};  // results 3 to 9
  if (d.result < 3) return;
  d.TaskStatus = 2;
  if (d.result <= 9) {
    d.ErrorCode = kClasses[d.result - 3].code;
    d.ErrorDetail = kClasses[d.result - 3].detail;
  } else {
    d.ErrorCode = 0;
    d.ErrorDetail = 0;
  }
}

}  // namespace

void parseAxelResult(std::string_view text, QORBESpeedDiagResult &d) {
  std::vector<std::string_view> rows = lines::split(text, lines::Long::Continue);
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string_view line = lines::trimEnd(rows[i]);
    log("line=%.*s\n", static_cast<int>(line.size()), line.data());
    size_t eq = line.find('=');
    // Names are short; the longest the tool writes, num_of_connections, has
    // 18 characters.
    if (eq == std::string_view::npos || eq == 0 || eq > 31) continue;
    std::string_view name = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1, 127);
    log("name=%.*s, value=%.*s\n", static_cast<int>(name.size()), name.data(),
        static_cast<int>(value.size()), value.data());
    if (name == "result") {
      d.result = static_cast<int32_t>(decimal(value, INT32_MIN, INT32_MAX));
      classify(d);
      if (d.result == 9 && i + 1 < rows.size()) {
        std::string_view next = lines::trimEnd(rows[i + 1]);
        if (next.substr(0, 5) == "HTTP=") {
          ++i;
          std::string_view code = next.substr(5);
          log("HTTPerror code=%.*s", static_cast<int>(code.size()), code.data());
          d.ErrorDetail = static_cast<int32_t>(decimal(code, INT32_MIN, INT32_MAX));
        }
      }
    } else if (name == "num_of_connections") {
      d.num_of_connections = static_cast<uint32_t>(decimal(value, 0, UINT32_MAX));
    } else if (name == "url") {
      std::string_view url = firstWord(value);
      // Only the tool's own line can be this long (its value is cut at 127),
      // so it always fits; an empty word leaves the request's address.
      if (!url.empty()) copyCut(d.pURL, sizeof d.pURL, url);
    } else if (name == "host") {
      copyCut(d.host, sizeof d.host, firstWord(value));
    } else if (name == "port") {
      d.port = static_cast<uint32_t>(decimal(value, 0, UINT32_MAX));
    } else if (name == "sampled_cnt") {
      long long n = decimal(value, 0, INT32_MAX);
      d.max_sampled = static_cast<uint8_t>(n > QORBE_MAX_SAMPLES ? QORBE_MAX_SAMPLES : n);
      log("pDiag->max_sampled=%d\n", d.max_sampled);
      if (d.max_sampled != 0) {
        free(d.samples_first);
        free(d.samples_speed);
        d.samples_first = static_cast<double *>(calloc(d.max_sampled, sizeof(double)));
        d.samples_speed = static_cast<double *>(calloc(d.max_sampled, sizeof(double)));
        if (!d.samples_first || !d.samples_speed) {
          free(d.samples_first);
          free(d.samples_speed);
          d.samples_first = d.samples_speed = nullptr;
          d.max_sampled = 0;
          break;
        }
        // A file that ends before its last pair keeps only the complete
        // pairs: a sample that was never written is no measurement.
        uint8_t complete = 0;
        for (uint8_t k = 0; k < d.max_sampled; ++k) {
          if (i + 2 >= rows.size()) break;
          d.samples_first[k] = sampleValue(rows[++i]);
          d.samples_speed[k] = sampleValue(rows[++i]);
          complete = static_cast<uint8_t>(k + 1);
        }
        d.max_sampled = complete;
      }
      break;
    }
  }
  if (d.max_sampled == 0) {
    d.result = 6;
    d.TaskStatus = 2;
    if (d.ErrorCode == 0) {
      d.ErrorCode = 2;
      d.ErrorDetail = 1;
    }
  }
}

void parseTracerouteOutput(std::string_view text, QORBETraceDiagResult &t) {
  std::vector<std::string_view> rows = lines::split(text, lines::Long::Continue);
  if (rows.empty()) {
    t.result = 3;
    return;
  }
  std::string_view first = lines::trimEnd(rows[0]);
  log("first line: line=%.*s\n", static_cast<int>(first.size()), first.data());
  size_t open = first.find('(');
  if (open == std::string_view::npos) {
    t.result = 3;
    return;
  }
  t.result = 2;
  std::string_view rest = first.substr(open + 1);
  copyCut(t.DestIP, sizeof t.DestIP, rest.substr(0, rest.find(')')));

  for (size_t i = 1; i < rows.size(); ++i) {
    std::string_view line = lines::trimEnd(rows[i]);
    std::vector<std::string_view> tok;
    for (size_t p = 0; p < line.size();) {
      while (p < line.size() && isBlank(line[p])) ++p;
      size_t e = p;
      while (e < line.size() && !isBlank(line[e])) ++e;
      if (e > p) tok.push_back(line.substr(p, e - p));
      p = e;
    }
    if (tok.empty()) continue;
    bool number = tok[0].size() <= 2;
    for (char c : tok[0]) number = number && c >= '0' && c <= '9';
    int n = number ? static_cast<int>(decimal(tok[0], 0, 99)) : 0;
    log("i=%d\t", n);
    if (n < 1 || n > QORBE_MAX_HOPS || tok.size() < 2) continue;
    QORBETraceHop &hop = t.hops[n - 1];
    std::memset(&hop, 0, sizeof hop);
    copyCut(hop.address, sizeof hop.address, tok[1]);
    log("hop %d\tip=%s\n", n - 1, hop.address);
    if (tok[1][0] != '*') {
      // Probe results: a time (then its unit "ms") or a lone "*".  Other
      // tokens are the tool's annotations ("!H", "!N", ...) or a further
      // address answering the same hop; neither is a probe result.
      int j = 0;
      for (size_t k = 2; k < tok.size() && j < 3; ++k) {
        std::string_view s = tok[k];
        bool star = s == "*";
        bool time = s.find_first_not_of("0123456789.") == std::string_view::npos &&
                    s.find_first_of("0123456789") != std::string_view::npos &&
                    s.find('.') == s.rfind('.');  // an address has three points
        if (!star && !time) continue;
        copyCut(hop.times[j], sizeof hop.times[j], s);
        log("time[%d]=%s\t", j, hop.times[j]);
        ++j;
        if (time && k + 1 < tok.size() && tok[k + 1] == "ms") ++k;
      }
    }
    log("\n");
    t.max_TLL = n;
  }
}

}  // namespace qorbe::diag
