#!/usr/bin/env bash
# Runs the given test program in a network and mount namespace of its own in which the only
# non-loopback address is IPv6 and the name "taluvo-dual" stands for both 127.0.0.1 and ::1:
# the host where a resolver asked with AI_ADDRCONFIG answers ::1 alone.
# Exit 77 (skipped) where namespaces cannot be made (not root).
set -euo pipefail
if ! unshare --net --mount true 2>/dev/null; then
  echo "dual_stack_netns: cannot create namespaces here (needs root)"
  exit 77
fi
hosts=$(mktemp)
trap 'rm -f "$hosts"' EXIT
printf '127.0.0.1 localhost taluvo-dual\n::1 localhost taluvo-dual\n' >"$hosts"
unshare --net --mount bash -c '
  set -e
  mount --bind "$1" /etc/hosts
  ip link set lo up
  ip link add taluvo0 type veth peer name taluvo1
  ip link set taluvo0 up
  ip -6 addr add fd00:7a1::1/64 dev taluvo0 nodad
  shift
  TALUVO_DUAL_STACK_HOST=taluvo-dual "$@"
' netns "$hosts" "$@"
