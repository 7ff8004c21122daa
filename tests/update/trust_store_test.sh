#!/usr/bin/env bash
# The Windows client's default update settings (no CA file) under wine, against a loopback update
# host (https_host.py) with a certificate from an authority made here:
#
#   trust_store_test.sh PROBE_EXE HTTPS_HOST_PY WINE_RUN WORK_DIR
#
# Each case of the table below runs update_fetch_probe.exe with a hosts file of its own and the
# test authority among the system's. Wine reads both from the machine beneath: the roots from the
# first of its known bundle locations that holds any (/etc/ssl/certs/ca-certificates.crt on
# Debian), names through the host's resolver and so /etc/hosts. Both files are replaced by bind
# mounts in a private mount namespace, so the machine itself stays as it is; that needs root
# (exit 77, skipped, without).
#
# Wine keeps the roots it read in volatile registry keys of its server, which lives as long as any
# program of its prefix: the cases run in a wine prefix of their own, whose server is ended after
# each case, so that no case sees what an earlier one, or another test, left there. The probe's
# output stays in WORK_DIR/<case>.out.
set -euo pipefail

if [ "${TALUVO_TRUST_NAMESPACE:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: a private mount namespace needs root"
    exit 77
  fi
  exec unshare --mount --propagation private env TALUVO_TRUST_NAMESPACE=1 bash "$0" "$@"
fi

probe=$1 host_py=$2 wine_run=$3 work=$4
wineserver=/usr/lib/wine/wineserver
mkdir -p "$work"
work=$(cd "$work" && pwd)
prefix=$work/wineprefix
export WINEPREFIX=$prefix

ascii_host=update.test
idn_host=tälüvo.test
ace_host=$(python3 -c 'import sys; print(sys.argv[1].encode("idna").decode())' "$idn_host")

host_pid=""
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# A new authority on every run, and a certificate from it for every name a case connects to.
pki=$work/pki
rm -rf "$pki" "$work/root" "$work"/*.out "$work/ports.json"
mkdir -p "$pki" "$work/root"
openssl_quiet() { openssl "$@" >/dev/null 2>&1 || { echo "openssl $1 failed" >&2; exit 1; }; }
openssl_quiet ecparam -name prime256v1 -genkey -noout -out "$pki/ca.key"
openssl_quiet req -x509 -new -key "$pki/ca.key" -subj "/CN=Update Trust Test CA" -days 2 \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -out "$pki/ca.pem"
openssl_quiet ecparam -name prime256v1 -genkey -noout -out "$pki/good.key"
openssl_quiet req -new -key "$pki/good.key" -subj "/CN=$ascii_host" -out "$pki/good.csr"
printf 'subjectAltName=DNS:%s,DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  "$ascii_host" "$ace_host" >"$pki/good.ext"
openssl_quiet x509 -req -in "$pki/good.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" \
  -CAcreateserial -days 2 -extfile "$pki/good.ext" -out "$pki/good.pem"
# The host serves two more certificates, which no case here uses.
for name in wrong_host untrusted; do
  cp "$pki/good.pem" "$pki/$name.pem"
  cp "$pki/good.key" "$pki/$name.key"
done
echo "update host reached" >"$work/root/probe.txt"

python3 "$host_py" --root "$work/root" --pki "$pki" --ports-file "$work/ports.json" \
  --watch-pid $$ </dev/null >"$work/host.log" 2>&1 &
host_pid=$!
for _ in $(seq 600); do
  [ -s "$work/ports.json" ] && break
  kill -0 "$host_pid" 2>/dev/null || { cat "$work/host.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/ports.json" ] || { echo "the update host did not start within 60 s" >&2; exit 1; }
port=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["good"])' \
  "$work/ports.json")

# The system's authorities and the test authority. Wine's Schannel takes whatever certificate a
# server presents, so under wine a case without it would pass as well and none is listed; on
# Windows this is what the default settings need to accept the host.
system_bundle=/etc/ssl/certs/ca-certificates.crt
[ -f "$system_bundle" ] || { echo "no system bundle at $system_bundle" >&2; exit 1; }
cat "$system_bundle" "$pki/ca.pem" >"$work/bundle.crt"
mount --bind "$work/bundle.crt" "$system_bundle"
# The hosts file, which every case rewrites in place (the bind mount follows the same inode).
cp /etc/hosts "$work/hosts.machine"
: >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts

# Wine's prefix, made once and kept in WORK_DIR for later runs.
"$wine_run" cmd /c exit >"$work/wineboot.log" 2>&1 || true
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w

# A name outside ASCII must reach the resolver in its ASCII (xn--) form, the only one listed.
#
# case | host in the URL | name listed in the hosts file | expected
cases=(
  "ascii-host|$ascii_host|$ascii_host|ok"
  "non-ascii-host|$idn_host|$ace_host|ok"
  "non-ascii-host-not-listed|$idn_host|-|failed"
)

failures=0
for row in "${cases[@]}"; do
  IFS='|' read -r name host listed expected <<<"$row"
  {
    cat "$work/hosts.machine"
    if [ "$listed" != - ]; then echo "127.0.0.1 $listed"; fi
  } >"$work/hosts"

  url="https://$host:$port/probe.txt"
  # Wine turns the command line into wide characters by the locale's character set.
  LC_ALL=C.UTF-8 "$wine_run" "$probe" "$url" >"$work/$name.out" 2>&1 || true
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w

  line=$(tr -d '\r' <"$work/$name.out" | grep -m1 -E '^(ok|failed)' || true)
  case $line in
    "ok update host reached") got=ok ;;
    "failed: "*) got=failed ;;
    *) got="unexpected output" ;;
  esac
  if [ "$got" = "$expected" ]; then
    echo "pass: $name ($url): $line"
  else
    echo "FAIL: $name ($url): expected $expected, got \"$line\" (output in $work/$name.out)"
    failures=$((failures + 1))
  fi
done

echo "$((${#cases[@]} - failures)) of ${#cases[@]} cases passed"
[ "$failures" -eq 0 ]
