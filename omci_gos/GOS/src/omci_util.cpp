// Utilities: buffer and string tests, a base-10 logarithm by a fixed series,
// trimming and a quote-aware tokenizer.  Stateless and reentrant; the string
// functions work in the caller's buffer.  Also home of the shared log level.
#include <math.h>
#include <string.h>

#include "omci_gos.h"

namespace {

// isspace() in the POSIX locale, whatever locale the program has set.
bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int32_t all_bytes_are(const uint8_t *buf, uint32_t len, uint8_t value) {
  if (buf == nullptr) return 1;
  for (uint32_t i = 0; i < len; ++i)
    if (buf[i] != value) return 1;
  return 0;
}

constexpr double kLn10 = 2.302585092994046;  // 0x40026BB1BBB55516
constexpr int kSeriesLastPower = 29;

}  // namespace

extern "C" {

int32_t gLogLevel = 0;

int32_t omci_util_is_allZero(const uint8_t *buf, uint32_t len) {
  return all_bytes_are(buf, len, 0x00);
}

int32_t omci_util_is_all0xFF(const uint8_t *buf, uint32_t len) {
  return all_bytes_are(buf, len, 0xFF);
}

int32_t omci_util_is_digit(const char *str) {
  if (str == nullptr) return 1;
  for (; *str != '\0'; ++str)
    if (*str < '0' || *str > '9') return 1;
  return 0;
}

// Scales x into (0.1, 1] by powers of ten, then sums 2·artanh((x-1)/(x+1))
// up to the power 29.  Each step is kept as it is: callers compare results
// bit for bit.
double omci_util_log10(double x) {
  if (x == 0) return -INFINITY;
  if (x == 1) return 0;
  // The scaling below would never end for these.
  if (isnan(x) || x < 0) return NAN;
  if (isinf(x)) return INFINITY;

  int e = 0;
  while (x < 1) {
    x *= 10;
    --e;
  }
  while (x > 1) {
    x /= 10;
    ++e;
  }
  const double f = (x - 1) / (x + 1);
  double u = 0;
  for (int i = 1; i <= kSeriesLastPower; i += 2) {
    double power = f;
    for (int k = 1; k < i; ++k) power *= f;
    u += power / static_cast<double>(i);
  }
  return (u + u) / kLn10 + static_cast<double>(e);
}

char *omci_util_trim_space(char *str) {
  if (str == nullptr) return nullptr;
  for (size_t n = strlen(str); n > 0 && is_white(str[n - 1]); --n) str[n - 1] = '\0';
  while (is_white(*str)) ++str;
  return str;
}

// Like strtok_r with a single delimiter: a space, or the quote that opens the
// token, so that a quoted token may hold spaces.  A quoted token comes back
// with both its quotes; the character after its closing quote is taken as the
// separator, whatever it is.
char *omci_util_space_tokenize(char *line, char **savePtr) {
  if (line == nullptr || savePtr == nullptr || line[0] == '\0') return nullptr;
  char *p = *savePtr != nullptr ? *savePtr : line;
  while (is_white(*p)) ++p;
  const char delim = (*p == '"' || *p == '\'') ? *p : ' ';

  while (*p == delim) ++p;
  if (*p == '\0') {
    *savePtr = p;
    return nullptr;
  }
  char *const token = p;
  while (*p != '\0' && *p != delim) ++p;
  if (delim == ' ') {
    if (*p != '\0') *p++ = '\0';
    *savePtr = p;
    return token;
  }

  // Quoted: the token is returned from its opening quote.
  if (*p == '\0') {  // no closing quote: the rest of the line
    *savePtr = p;
    return token - 1;
  }
  char *after = p + 1;  // the closing quote stays in place
  if (*after != '\0') *after++ = '\0';
  *savePtr = after;
  return token - 1;
}

}  // extern "C"
