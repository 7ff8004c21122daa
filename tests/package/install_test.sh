#!/usr/bin/env bash
# Installs the Debian package with dpkg in a private mount namespace where /usr, /etc and /var
# are overlays on a tmpfs, runs the installed programs there, and leaves the machine as it was:
# the overlays vanish with the namespace.
# usage: install_test.sh PACKAGE.deb ARTIFACTS_DIR CLOSE_WINDOW
# (CLOSE_WINDOW: tests/e2e's close_window of a Linux build, which closes a window as its user does)
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 PACKAGE.deb ARTIFACTS_DIR CLOSE_WINDOW" >&2
  exit 2
fi
deb=$(realpath "$1")
artifacts=$(realpath -m "$2")
close_window=$(realpath "$3")
here=$(dirname "$(realpath "$0")")

if [ -z "${TALUVO_SCRATCH_NAMESPACE:-}" ]; then
  exec unshare --mount --propagation private env TALUVO_SCRATCH_NAMESPACE=1 "$0" "$@"
fi

mkdir -p "$artifacts"
scratch=$(mktemp -d /tmp/taluvo_package_XXXXXX)
trap 'umount -R "$scratch" 2>/dev/null; rmdir "$scratch"' EXIT
mount -t tmpfs -o mode=0700 tmpfs "$scratch"
for d in usr etc var; do
  mkdir -p "$scratch/$d/upper" "$scratch/$d/work"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$scratch/$d/upper,workdir=$scratch/$d/work" "/$d"
done

if ! dpkg -i "$deb" >"$artifacts/dpkg.log" 2>&1; then
  cat "$artifacts/dpkg.log" >&2
  exit 1
fi
dpkg -s taluvo | grep -q '^Status: install ok installed'
python3 "$here/installed_test.py" --desktop /usr/share/applications/taluvo.desktop \
  --server /usr/games/taluvo-server --close-window "$close_window" --artifacts "$artifacts"
