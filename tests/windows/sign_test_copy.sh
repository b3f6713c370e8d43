#!/bin/sh
# Signs a copy of a Windows program with a throw-away test CA, the way the Linux installer tests
# sign theirs (tests/support/signed_pe.h): an RSA CA, a code-signing publisher certificate,
# an Authenticode SHA-256 signature by osslsigncode without time stamp. WORK_DIR/signer.sha256
# gets the publisher certificate's SHA-256 thumbprint.
#
#   tests/windows/sign_test_copy.sh IN.exe OUT.exe WORK_DIR
set -eu
in=$1 out=$2 dir=$3
mkdir -p "$dir"
if [ ! -f "$dir/signer.pem" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj '/CN=Quorvel Windows Check CA' \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
        -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$dir/signer.ext"
    openssl req -newkey rsa:2048 -nodes -subj '/CN=Quorvel Windows Check Publisher' \
        -keyout "$dir/signer.key" -out "$dir/signer.csr" 2>/dev/null
    openssl x509 -req -days 3650 -in "$dir/signer.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
        -extfile "$dir/signer.ext" -out "$dir/signer.pem" 2>/dev/null
fi
# The publisher's thumbprint as certificate viewers show it, for the checks of the signer's name.
openssl x509 -in "$dir/signer.pem" -noout -fingerprint -sha256 | sed 's/^.*=//' >"$dir/signer.sha256"
rm -f "$out"
osslsigncode sign -h sha256 -certs "$dir/signer.pem" -key "$dir/signer.key" -in "$in" -out "$out" >/dev/null
