#!/usr/bin/env bash
# What each set-up profile of scripts/bootstrap installs on a fresh Debian 12 machine: the
# packages apt would add with their dependencies, in MB downloaded and installed.
#
#   bench/setup_size.sh CHROOT_DIR [PROFILE]...      default: play test
#
# Makes a minimal Debian 12 in CHROOT_DIR (debootstrap --variant=minbase) unless one is there,
# and asks its apt what each profile would install; nothing is installed. Needs root, debootstrap
# and Debian's package archive.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: bench/setup_size.sh CHROOT_DIR [PROFILE]..." >&2; exit 2; }
chroot_dir=$1
shift
[ $# -gt 0 ] || set -- play test

if [ ! -x "$chroot_dir/usr/bin/apt-get" ]; then
  debootstrap --variant=minbase bookworm "$chroot_dir" http://deb.debian.org/debian >&2
fi
# The release's updates too, as a machine set up today has them.
echo "deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main" >"$chroot_dir/etc/apt/sources.list"
rm -f "$chroot_dir"/etc/apt/sources.list.d/*
chroot "$chroot_dir" apt-get update -qq >&2

for profile in "$@"; do
  mapfile -t wanted < <("$root/scripts/bootstrap" --list "$profile")
  # apt's own plan, as scripts/bootstrap installs: without recommended packages.
  mapfile -t adds < <(chroot "$chroot_dir" apt-get install -s --no-install-recommends \
    "${wanted[@]}" | sed -n 's/^Inst \([^ ]*\) .*/\1/p')
  read -r download installed < <(chroot "$chroot_dir" apt-cache show --no-all-versions \
    "${adds[@]}" | awk '/^Size:/ { d += $2 } /^Installed-Size:/ { i += $2 }
      END { printf "%.0f %.0f\n", d / 1e6, i * 1024 / 1e6 }')
  printf '%-8s %4d packages, %5d MB downloaded, %5d MB installed\n' "$profile" "${#adds[@]}" \
    "$download" "$installed"
done
