// TLS for dltool's https:// downloads, over mbedTLS (the library the
// gateway's curl uses).  The server's certificate is checked against the
// system's trust store and against the host the URL names: a name, or an
// address, which must be one of the certificate's IP entries.  Nothing turns
// the check off.  Non-blocking: a step that must wait says which way.
#pragma once

#include <stddef.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <memory>
#include <string>

namespace dltool {

// The system's trust store, as Debian keeps it (and the gateway image).
constexpr const char *kCaFile = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char *kCaDir = "/etc/ssl/certs";

// False where dltool was built without TLS (no mbedTLS for the target).
bool tlsBuilt();

class Tls {
 public:
  // A session over the connected socket fd to `host` (numeric when the URL
  // names an address: then addr is checked); nullptr with `error` set when
  // none can be had (no trust store, no TLS in this build).
  static std::unique_ptr<Tls> open(int fd, const std::string &host, bool numeric,
                                   const sockaddr_storage &addr, std::string &error);
  ~Tls();
  Tls(const Tls &) = delete;
  Tls &operator=(const Tls &) = delete;

  // One step of the handshake: 0 once complete, EAGAIN to wait for events(),
  // -1 when it failed: error() says why, trusted() whether the certificate
  // was the reason, sysError() the socket's error when there was one.
  int handshake();
  // As send(2) and recv(2) on a non-blocking socket (recv: 0 at the end of
  // the stream); -1 with errno, EAGAIN to wait for events().
  ssize_t send(const void *buf, size_t len);
  ssize_t recv(void *buf, size_t len);
  // What to poll for after EAGAIN; `otherwise` when the last step waited for
  // nothing.
  short events(short otherwise) const;
  // Decrypted bytes waiting to be read: the socket may have nothing more.
  bool pending() const;
  const std::string &error() const;
  bool trusted() const;
  int sysError() const;

  struct State;  // the library's session, in tls.cpp

 private:
  explicit Tls(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Whether a certificate's extensions (the DER of its Extensions sequence)
// name the address (4 or 16 bytes, network order) in subjectAltName's IP
// entries.  Apart from the session so that the fuzzer reaches it.
bool extensionsNameAddress(const unsigned char *ext, size_t extLen, const unsigned char *addr,
                           size_t addrLen);

}  // namespace dltool
