#!/usr/bin/env bash
# make-certs.sh DIR: a throw-away certificate authority and server
# certificates for HTTPS tests, made with openssl (P-256 keys, quick):
#   DIR/ca.pem                           the authority (put it in a trust store)
#   DIR/server.pem, server.key           signed by it for 127.0.0.1 and localhost
#   DIR/expired.pem, expired.key         the same names, expired long ago
#   DIR/selfsigned.pem, selfsigned.key   the same names, signed by itself
#   DIR/wronghost.pem, wronghost.key     signed by it for another host only
# The authority's own key stays in DIR/ca/ with openssl's bookkeeping.  Every
# run makes new keys: nothing here is ever trusted outside a test.
set -euo pipefail
(($# == 1)) || { echo "usage: make-certs.sh DIR" >&2; exit 2; }
dir=$1
mkdir -p "$dir/ca"
cd "$dir"
umask 077
: >ca/index.txt
echo 1000 >ca/serial
cat >ca/openssl.cnf <<'CNF'
[ca]
default_ca = test_ca
[test_ca]
dir = ca
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
certificate = ca.pem
private_key = $dir/ca.key
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none
[any_name]
commonName = supplied
[server]
subjectAltName = $ENV::SAN
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
CNF

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
here="IP:127.0.0.1,DNS:localhost"

key ca/ca.key
openssl req -new -x509 -key ca/ca.key -out ca.pem -days 30 -subj "/CN=gateway test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"

# sign NAME CN SAN [openssl ca date options...]
sign() {
  local name=$1 cn=$2
  export SAN=$3
  shift 3
  key "$name.key"
  openssl req -new -key "$name.key" -out "ca/$name.csr" -subj "/CN=$cn"
  openssl ca -batch -notext -config ca/openssl.cnf -extensions server -in "ca/$name.csr" \
    -out "$name.pem" "$@" 2>/dev/null
}
sign server localhost "$here" -days 30
sign expired localhost "$here" -startdate 20200101000000Z -enddate 20200201000000Z
sign wronghost wrong.host.invalid "DNS:wrong.host.invalid" -days 30

key selfsigned.key
openssl req -new -x509 -key selfsigned.key -out selfsigned.pem -days 30 -subj "/CN=localhost" \
  -addext "subjectAltName=$here" -addext "basicConstraints=critical,CA:FALSE"
chmod 644 ./*.pem
