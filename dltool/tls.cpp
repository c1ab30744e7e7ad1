/*
 * Implements Tls over mbedTLS, doing the socket calls itself so that no step blocks. One Shared
 * instance is built on first use and serves every session with the random generator and the trust
 * store. A failure there is stored once and returned by every later open. Each Tls owns a State,
 * which is the mbedTLS session and also the context given to the I/O and verify callbacks. Those
 * callbacks record socket errors and check an address against the certificate. Callers repeat
 * handshake until it returns 0, then use send and recv. Each call records in want what a WANT_READ
 * or WANT_WRITE result waits for, and events passes that on to poll.
 */
#include "tls.h"

#include <errno.h>
#include <mbedtls/asn1.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/oid.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <netinet/in.h>
#include <poll.h>

#include <cstring>

namespace dltool {
namespace {

// The trust store and the random generator, once for the process.
struct Shared {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_x509_crt ca;
  // Empty when setup succeeded; otherwise the reason every open gives.
  std::string error;

  Shared() {
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_x509_crt_init(&ca);
    // Personalization bytes for seeding; sizeof minus 1 leaves out the terminating NUL.
    static const unsigned char kPersonal[] = "dltool";
    if (mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, kPersonal,
                              sizeof kPersonal - 1) != 0) {
      error = "no random numbers for TLS";
      return;
    }
    // A bundle may hold certificates the library cannot read; the others count.
    if (mbedtls_x509_crt_parse_file(&ca, kCaFile) < 0)
      (void)mbedtls_x509_crt_parse_path(&ca, kCaDir);
    // version stays 0 when no certificate at all was read from the file or the directory.
    if (ca.version == 0) error = std::string("no trusted authorities in ") + kCaFile;
  }
  ~Shared() {
    mbedtls_x509_crt_free(&ca);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
  }
};

Shared &shared() {
  // A function-local static, so Shared is built on the first open only, once even if first calls
  // race.
  static Shared s;
  return s;
}

}  // namespace

struct Tls::State {
  mbedtls_ssl_config conf;
  mbedtls_ssl_context ssl;
  int fd = -1;
  // Set when the URL named an address, which verifyAddress checks instead of a host name.
  bool numeric = false;
  sockaddr_storage addr{};
  // POLLIN or POLLOUT for what the last step waits on; 0 when it waited for nothing.
  short want = 0;
  // errno of the last failed socket call, kept because mbedTLS returns only its own codes.
  int sysError = 0;
  // False only after a verification failure with flags set.
  bool trusted = true;
  std::string error;

  State() {
    mbedtls_ssl_config_init(&conf);
    mbedtls_ssl_init(&ssl);
  }
  ~State() {
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&conf);
  }
};

namespace {

int bioSend(void *ctx, const unsigned char *buf, size_t len) {
  auto *s = static_cast<Tls::State *>(ctx);
  // MSG_NOSIGNAL makes a closed peer give EPIPE here rather than raise SIGPIPE.
  ssize_t n = ::send(s->fd, buf, len, MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  // EINTR is reported as a wait too, so the caller polls and calls again.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_WRITE;
  s->sysError = errno;
  return MBEDTLS_ERR_NET_SEND_FAILED;
}

int bioRecv(void *ctx, unsigned char *buf, size_t len) {
  auto *s = static_cast<Tls::State *>(ctx);
  ssize_t n = ::recv(s->fd, buf, len, 0);
  if (n >= 0) return static_cast<int>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_READ;
  s->sysError = errno;
  return MBEDTLS_ERR_NET_RECV_FAILED;
}

// The server's certificate must name the address the URL gives: mbedTLS
// checks host names only.
int verifyAddress(void *ctx, mbedtls_x509_crt *crt, int depth, uint32_t *flags) {
  auto *s = static_cast<Tls::State *>(ctx);
  // Only the leaf certificate (depth 0) is checked, and only for an address; a name is left to the
  // library's hostname check.
  if (depth != 0 || !s->numeric) return 0;
  const void *addr = &reinterpret_cast<const sockaddr_in *>(&s->addr)->sin_addr;
  size_t len = 4;
  // The length matches the iPAddress entry forms: 4 bytes for IPv4, 16 for IPv6.
  if (s->addr.ss_family == AF_INET6) {
    addr = &reinterpret_cast<const sockaddr_in6 *>(&s->addr)->sin6_addr;
    len = 16;
  }
  // A miss sets the same flag a wrong host name sets, so the handshake fails as a mismatch;
  // returning 0 lets verification go on with the flag recorded.
  if (!extensionsNameAddress(crt->v3_ext.p, crt->v3_ext.len,
                             static_cast<const unsigned char *>(addr), len))
    *flags |= MBEDTLS_X509_BADCERT_CN_MISMATCH;
  return 0;
}

// The first line of mbedTLS's account of what is wrong with a certificate.
std::string verifyText(uint32_t flags) {
  // The account has one line per flag, and only the first line goes into the error.
  char text[512] = {};
  mbedtls_x509_crt_verify_info(text, sizeof text, "", flags);
  std::string line = text;
  size_t nl = line.find('\n');
  return nl == std::string::npos ? line : line.substr(0, nl);
}

}  // namespace

bool tlsBuilt() { return true; }

std::unique_ptr<Tls> Tls::open(int fd, const std::string &host, bool numeric,
                               const sockaddr_storage &addr, std::string &error) {
  Shared &sh = shared();
  // A failed shared setup, with no randomness or no trust store, fails every open with the same
  // text.
  if (!sh.error.empty()) {
    error = sh.error;
    return nullptr;
  }
  auto s = std::make_unique<State>();
  s->fd = fd;
  s->numeric = numeric;
  s->addr = addr;
  int rc = mbedtls_ssl_config_defaults(&s->conf, MBEDTLS_SSL_IS_CLIENT,
                                       MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
  if (rc == 0) {
    mbedtls_ssl_conf_authmode(&s->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_ca_chain(&s->conf, &sh.ca, nullptr);
    mbedtls_ssl_conf_rng(&s->conf, mbedtls_ctr_drbg_random, &sh.drbg);
    // TLS 1.2 (major 3, minor 3) is the lowest version accepted.
    mbedtls_ssl_conf_min_version(&s->conf, MBEDTLS_SSL_MAJOR_VERSION_3,
                                 MBEDTLS_SSL_MINOR_VERSION_3);
    // The callback gets the State pointer, which stays valid because the Tls returned below owns
    // that State.
    mbedtls_ssl_conf_verify(&s->conf, verifyAddress, s.get());
    rc = mbedtls_ssl_setup(&s->ssl, &s->conf);
  }
  // A name is checked (and sent, SNI) by the library; an address by
  // verifyAddress.
  if (rc == 0 && !numeric) rc = mbedtls_ssl_set_hostname(&s->ssl, host.c_str());
  if (rc != 0) {
    error = "cannot set up TLS";
    return nullptr;
  }
  // No receive-with-timeout callback is given: the caller waits by polling on events().
  mbedtls_ssl_set_bio(&s->ssl, s.get(), bioSend, bioRecv, nullptr);
  return std::unique_ptr<Tls>(new Tls(std::move(s)));
}

int Tls::handshake() {
  int rc = mbedtls_ssl_handshake(&s_->ssl);
  // A step that must wait records which way; any other result clears want.
  s_->want = rc == MBEDTLS_ERR_SSL_WANT_READ    ? POLLIN
             : rc == MBEDTLS_ERR_SSL_WANT_WRITE ? POLLOUT
                                                : 0;
  if (rc == 0) return 0;
  if (s_->want) return EAGAIN;
  uint32_t flags = mbedtls_ssl_get_verify_result(&s_->ssl);
  // Only a certificate failure with flags set marks trusted() false; any other error, socket
  // failures included, gets the library's text.
  if (rc == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED && flags != 0) {
    s_->trusted = false;
    s_->error = "certificate cannot be trusted: " + verifyText(flags);
  } else {
    char text[200] = {};
    mbedtls_strerror(rc, text, sizeof text);
    s_->error = std::string("TLS handshake failed: ") + text;
  }
  return -1;
}

ssize_t Tls::send(const void *buf, size_t len) {
  int rc = mbedtls_ssl_write(&s_->ssl, static_cast<const unsigned char *>(buf), len);
  s_->want = rc == MBEDTLS_ERR_SSL_WANT_READ    ? POLLIN
             : rc == MBEDTLS_ERR_SSL_WANT_WRITE ? POLLOUT
                                                : 0;
  if (rc >= 0) return rc;
  // EAGAIN to wait, otherwise the recorded socket error, or ECONNRESET when none was recorded.
  errno = s_->want ? EAGAIN : s_->sysError ? s_->sysError : ECONNRESET;
  return -1;
}

ssize_t Tls::recv(void *buf, size_t len) {
  int rc = mbedtls_ssl_read(&s_->ssl, static_cast<unsigned char *>(buf), len);
  s_->want = rc == MBEDTLS_ERR_SSL_WANT_READ    ? POLLIN
             : rc == MBEDTLS_ERR_SSL_WANT_WRITE ? POLLOUT
                                                : 0;
  if (rc >= 0) return rc;
  // A close_notify alert reads as end of stream, 0, as recv(2) gives.
  if (rc == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) return 0;
  errno = s_->want ? EAGAIN : s_->sysError ? s_->sysError : ECONNRESET;
  return -1;
}

// Decrypted bytes can sit in the library after the record was taken off the socket, where poll
// does not see them.
bool Tls::pending() const { return mbedtls_ssl_get_bytes_avail(&s_->ssl) > 0; }

bool extensionsNameAddress(const unsigned char *ext, size_t extLen, const unsigned char *addr,
                           size_t addrLen) {
  // Absent or empty extensions name no address.
  if (!ext || extLen == 0) return false;
  // Extensions ::= SEQUENCE OF Extension
  // Extension  ::= SEQUENCE { extnID OID, critical BOOLEAN DEFAULT FALSE,
  //                           extnValue OCTET STRING }
  auto *p = const_cast<unsigned char *>(ext);
  const unsigned char *end = ext + extLen;
  size_t len = 0;
  if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0)
    return false;
  // end is narrowed to the outer SEQUENCE, so bytes after it are ignored.
  end = p + len;
  while (p < end) {
    if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0)
      return false;
    // extEnd bounds every read inside this Extension, and the loop goes on from it whatever was
    // read, which skips extensions other than subjectAltName.
    const unsigned char *extEnd = p + len;
    mbedtls_asn1_buf oid{};
    if (mbedtls_asn1_get_tag(&p, extEnd, &oid.len, MBEDTLS_ASN1_OID) != 0) return false;
    oid.tag = MBEDTLS_ASN1_OID;
    oid.p = p;
    p += oid.len;
    int critical = 0;
    (void)mbedtls_asn1_get_bool(&p, extEnd, &critical);  // absent: not critical
    size_t valueLen = 0;
    if (mbedtls_asn1_get_tag(&p, extEnd, &valueLen, MBEDTLS_ASN1_OCTET_STRING) != 0) return false;
    // Only subjectAltName is searched; its OCTET STRING holds the DER of GeneralNames.
    if (MBEDTLS_OID_CMP(MBEDTLS_OID_SUBJECT_ALT_NAME, &oid) == 0) {
      // GeneralNames ::= SEQUENCE OF GeneralName; iPAddress [7] OCTET STRING
      unsigned char *q = p;
      const unsigned char *valueEnd = p + valueLen;
      size_t namesLen = 0;
      if (mbedtls_asn1_get_tag(&q, valueEnd, &namesLen,
                               MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0)
        return false;
      const unsigned char *namesEnd = q + namesLen;
      while (q < namesEnd) {
        // Each GeneralName has a one-byte tag; an iPAddress, [7] primitive, matches only with the
        // same length, so a 4-byte entry never matches a 16-byte address.
        unsigned char tag = *q++;
        size_t nameLen = 0;
        if (mbedtls_asn1_get_len(&q, namesEnd, &nameLen) != 0) return false;
        if (tag == (MBEDTLS_ASN1_CONTEXT_SPECIFIC | 7) && nameLen == addrLen &&
            std::memcmp(q, addr, addrLen) == 0)
          return true;
        // Other entries, such as dNSName, are skipped by their length.
        q += nameLen;
      }
    }
    p = const_cast<unsigned char *>(extEnd);
  }
  return false;
}

Tls::Tls(std::unique_ptr<State> s) : s_(std::move(s)) {}
Tls::~Tls() = default;

// Reports what the last step waits for, or the caller's otherwise when it waited for nothing.
short Tls::events(short otherwise) const { return s_->want ? s_->want : otherwise; }
const std::string &Tls::error() const { return s_->error; }
bool Tls::trusted() const { return s_->trusted; }
int Tls::sysError() const { return s_->sysError; }

}  // namespace dltool
