#!/usr/bin/env bash
# scripts/verify-wintun, which a release setup's WinTun DLL must pass: a PE unsigned, signed by
# another organisation, by a name that only resembles WireGuard LLC, or by WireGuard LLC under a
# root nobody trusts is refused; signed by WireGuard LLC under a root given as trusted it passes.
# The certificates are made here with openssl and the DLL signed with osslsigncode; last,
# scripts/package-windows is seen refusing such a DLL.
# Usage: wintun_signature_test.sh <any.dll>
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
verify="$source_dir/scripts/verify-wintun"
dll=$(realpath "${1:?usage: wintun_signature_test.sh <any.dll>}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Test Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >leaf.cnf
signed() { # name subject [ca]: the DLL signed by a code-signing certificate for subject
  local name=$1 subject=$2 ca=${3:-ca}
  openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "$subject" 2>/dev/null
  openssl x509 -req -in "$name.csr" -CA "$ca.pem" -CAkey "$ca.key" -CAcreateserial -days 2 \
    -extfile leaf.cnf -out "$name.pem" 2>/dev/null
  osslsigncode sign -certs "$name.pem" -key "$name.key" -in "$dll" -out "$name.dll" >/dev/null
}
openssl req -x509 -newkey rsa:2048 -nodes -keyout rogue.key -out rogue.pem -days 2 -subj "/CN=Rogue Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
cp "$dll" unsigned.dll
signed other "/C=US/O=Someone Else/CN=Someone Else"
signed labs "/O=WireGuard LLC Labs/CN=WireGuard LLC"
signed in_cn "/O=Someone Else/CN=O=WireGuard LLC"
signed slash "/O=Someone Else/CN=x\/O=WireGuard LLC"
signed untrusted "/C=US/O=WireGuard LLC/CN=WireGuard LLC" rogue
signed wireguard "/C=US/ST=Colorado/L=Boulder/O=WireGuard LLC/CN=WireGuard LLC"

failures=0
# file, expected exit status, what the refusal must say
while read -r file expected says; do
  status=0
  out=$("$verify" "$file" --ca ca.pem 2>&1) || status=$?
  if [ $status -ne "$expected" ] || ! grep -q -- "$says" <<<"$out"; then
    echo "FAIL: $file: exit $status (wanted $expected), output:" >&2
    echo "$out" | sed 's/^/  /' >&2
    failures=$((failures + 1))
  else
    echo "ok: $file: $(head -n 1 <<<"$out")"
  fi
done <<'CASES'
unsigned.dll 1 does not verify
other.dll 1 signed by 'C=US/O=Someone Else
labs.dll 1 not by WireGuard LLC
in_cn.dll 1 not by WireGuard LLC
slash.dll 1 not by WireGuard LLC
untrusted.dll 1 does not verify
wireguard.dll 0 is signed by WireGuard LLC
missing.dll 1 does not exist
CASES

# Without --ca the system's roots decide, and they do not hold the test root.
status=0
"$verify" wireguard.dll >/dev/null 2>&1 || status=$?
if [ $status -eq 0 ]; then
  echo "FAIL: a DLL signed under the test root passed against the system's roots" >&2
  failures=$((failures + 1))
fi
# scripts/package-windows with a release's WinTun folder (the unpacked zip) that holds a DLL
# signed by someone else (under a root the system does not trust) refuses before it stages or
# builds anything.
mkdir -p release/wintun/bin/amd64
cp other.dll release/wintun/bin/amd64/wintun.dll
status=0
out=$(NORVI_WINTUN_DIR="$work/release" "$source_dir/scripts/package-windows" --no-build 2>&1) || status=$?
if [ $status -eq 0 ] || ! grep -q "refusing .*/wintun.dll" <<<"$out"; then
  echo "FAIL: package-windows built with a DLL signed by someone else (exit $status):" >&2
  echo "$out" | sed 's/^/  /' >&2
  failures=$((failures + 1))
else
  echo "ok: package-windows: $(grep refusing <<<"$out")"
fi
[ $failures -eq 0 ] || { echo "$failures case(s) failed" >&2; exit 1; }
echo "all cases passed"
