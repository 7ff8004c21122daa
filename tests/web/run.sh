#!/usr/bin/env bash
# The browser client's test stage: headless Chromium against the page, the game server with
# computer players and a desktop client (see run.mjs for the cases).
#
#   tests/web/run.sh BUILD_TEST_DIR PAGE_DIR OUT_DIR
#
# BUILD_TEST_DIR holds server/taluvo-server and client/taluvo, PAGE_DIR the page that
# scripts/build-web made. Pictures, server output and browser consoles go to OUT_DIR.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: tests/web/run.sh BUILD_TEST_DIR PAGE_DIR OUT_DIR" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$3"
build=$(cd "$1" && pwd)
page=$(cd "$2" && pwd)
out=$(cd "$3" && pwd)

missing=()
for tool in node npm /usr/bin/chromium Xvfb convert compare unshare nginx openssl; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "FAIL setup: missing ${missing[*]} (apt-get install nodejs npm chromium xvfb imagemagick nginx openssl)"
  echo "web: 0 passed, 1 failed"
  exit 1
fi

# The locked packages, from npm's cache when it has them. Nothing they ship runs at install
# (.npmrc): the browser is the system's.
if ! (cd "$here" && { npm ci --offline || npm ci; }) >"$out/npm.txt" 2>&1; then
  echo "FAIL setup: npm ci failed (see $out/npm.txt)"
  echo "web: 0 passed, 1 failed"
  exit 1
fi

# A network of the run's own: its fixed ports meet nothing else on the machine, and the desktop
# client can have the one port it dials. As root a plain network namespace; otherwise one
# inside a user namespace; failing both, the shared network (the desktop case is skipped).
own_network() {
  unshare "$@" sh -c 'ip link set lo up' 2>/dev/null
}
run=(node "$here/run.mjs" "$build" "$page" "$out")
if own_network --net; then
  exec unshare --net sh -c 'ip link set lo up && TALUVO_WEB_OWN_NETWORK=1 exec "$@"' web "${run[@]}"
elif own_network --user --map-root-user --net; then
  exec unshare --user --map-root-user --net \
    sh -c 'ip link set lo up && TALUVO_WEB_OWN_NETWORK=1 exec "$@"' web "${run[@]}"
fi
exec "${run[@]}"
