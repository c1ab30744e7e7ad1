// dltool where it was built without TLS (no mbedTLS for the target): an
// https:// URL fails with a clear error, and no session is ever made.
#include "tls.h"

namespace dltool {

struct Tls::State {};

bool tlsBuilt() { return false; }

std::unique_ptr<Tls> Tls::open(int, const std::string &, bool, const sockaddr_storage &,
                               std::string &error) {
  error = "this dltool was built without TLS";
  return nullptr;
}

Tls::Tls(std::unique_ptr<State> s) : s_(std::move(s)) {}
Tls::~Tls() = default;
int Tls::handshake() { return -1; }
ssize_t Tls::send(const void *, size_t) { return -1; }
ssize_t Tls::recv(void *, size_t) { return -1; }
short Tls::events(short otherwise) const { return otherwise; }
bool Tls::pending() const { return false; }
const std::string &Tls::error() const {
  static const std::string kNone = "this dltool was built without TLS";
  return kNone;
}
bool Tls::trusted() const { return true; }
int Tls::sysError() const { return 0; }

}  // namespace dltool
