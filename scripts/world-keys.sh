#!/bin/sh
# Makes a test CA, a server certificate for 127.0.0.1 and an Ed25519 release key pair in the
# folder given. Nothing of it is committed: every machine makes its own.
set -eu
keys=$1
mkdir -p "$keys"
cd "$keys"
# The certificates are remade when they would expire within a day; the CA is read at run time,
# so a launcher built earlier still trusts the new ones. The release key is made once: builds
# compile its public half in.
if ! [ -f server.pem ] || ! openssl x509 -checkend 86400 -noout -in server.pem >/dev/null 2>&1; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
    -keyout ca.key -out ca.pem -subj "/CN=Corvane demo CA" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n' > server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
    -extfile server.ext -out server.pem 2>/dev/null
fi
[ -f release.pem ] && [ -f release.hex ] && exit 0
openssl genpkey -algorithm ed25519 -out release.pem
openssl pkey -in release.pem -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n' > release.hex
