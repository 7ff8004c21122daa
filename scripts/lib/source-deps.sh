# Sourced by the scripts that build libraries from Debian's own source packages into a keyed
# prefix (windows-deps, web-deps). The caller defines log and die, sets `sources` (pairs
# "source:binary-dev-package"), then calls the steps below in order.

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# upstream_version NAME: the upstream part of a source package's version (2.20.1 of 2.20.1+dfsg-2).
upstream_version() {
  local v
  for v in "${versions[@]}"; do
    if [ "${v%%=*}" = "$1" ]; then
      v=${v#*=}
      v=${v#*:}
      echo "${v%%[+~-]*}"
    fi
  done
}

# "name=version" of every source package, in build order, as the installed -dev packages name them.
source_versions() {
  local s name dev got
  for s in "${sources[@]}"; do
    name=${s%%:*} dev=${s#*:}
    got=$(dpkg-query -W -f='${source:Package}=${source:Version}' "$dev")
    [ "${got%%=*}" = "$name" ] || die "$dev comes from source package ${got%%=*}, expected $name"
    echo "$got"
  done
}

# open_prefix BUILD_TREE KEY [PREFIX]: sets `prefix` (default BUILD_TREE/deps/KEY), takes the
# build tree's lock, and exits with the prefix on stdout when it is complete for this key.
# Otherwise clears what earlier keys left and sets `work` and `apt_dir`.
open_prefix() {
  local tree=$1 key=$2
  default_prefix=0
  if [ $# -ge 3 ]; then
    prefix=$3
  else
    prefix=$tree/deps/$key
    default_prefix=1
  fi
  mkdir -p "$prefix" "$tree"
  prefix=$(realpath "$prefix")
  local marker=$prefix/.taluvo-deps

  # One run at a time: a second caller waits and then finds the prefix complete.
  exec 9>"$tree/.deps.lock"
  flock 9

  if [ -f "$prefix/.complete" ] && [ "$(cat "$marker" 2>/dev/null)" = "$key" ]; then
    log "up to date, nothing to do ($prefix)"
    [ $default_prefix -eq 1 ] && ln -sfn "$key" "$tree/deps/current"
    echo "$prefix"
    exit 0
  fi

  # Prefixes and work trees of earlier keys are of no further use.
  if [ $default_prefix -eq 1 ]; then
    local old
    for old in "$tree"/deps/* "$tree"/deps-work/*; do
      [ -d "$old" ] && [ ! -L "$old" ] && [ "$(basename "$old")" != "$key" ] || continue
      if [ -f "$old/.taluvo-deps" ] || [[ $old == */deps-work/* ]]; then
        log "removing $old (earlier key)"
        rm -rf "$old"
      fi
    done
  fi

  # Only ever empty a directory this script made: a mistyped PREFIX_DIR must not cost anyone files.
  if [ -n "$(ls -A "$prefix")" ]; then
    [ -f "$marker" ] || die "$prefix is not empty and was not made by this script; not touching it"
    if [ "$(cat "$marker")" != "$key" ]; then
      log "key changed, rebuilding $prefix"
      find "$prefix" -mindepth 1 -delete
    fi
  fi
  echo "$key" >"$marker"
  mkdir -p "$prefix/.done"

  work=$tree/deps-work/$key
  apt_dir=$tree/apt
  mkdir -p "$work/download" "$work/src" "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache"
}

# A private deb-src list for the archives the machine already uses, and private package lists:
# the machine's own apt configuration and state stay as they are. apt checks the archive's
# signature on the lists and the checksums of every file it fetches.
private_sources() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -nE 's/^[[:space:]]*deb(-src)?[[:space:]]+/deb-src /p' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
}

apt_private() {
  $SUDO apt-get -q \
    -o Dir::Etc::SourceList=/dev/null \
    -o Dir::Etc::SourceParts="$apt_dir/sources.list.d" \
    -o Dir::State::Lists="$apt_dir/lists" \
    -o Dir::Cache="$apt_dir/cache" \
    "$@"
}

# Fetches and unpacks every source package of `versions` into $work/src/NAME.
fetch_sources() {
  rm -f "$apt_dir"/sources.list.d/*
  private_sources
  log "updating the private source lists"
  apt_private update >&2
  # apt fetches as its own unprivileged user when it may write the download directory.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$work/download"; fi
  log "fetching ${versions[*]}"
  (cd "$work/download" && apt_private source --download-only "${versions[@]}" >&2)
  local v name version
  for v in "${versions[@]}"; do
    name=${v%%=*} version=${v#*=}
    version=${version#*:} # the epoch is not part of the file name
    rm -rf "${work:?}/src/$name"
    # Unpacked with Debian's patches applied, as Debian builds it.
    dpkg-source --no-copy -x "$work/download/${name}_$version.dsc" "$work/src/$name" >>"$work/sources.log" 2>&1 ||
      { tail -n 20 "$work/sources.log" >&2; die "unpacking $name failed"; }
  done
}

# cmake_lib NAME -- CMAKE OPTIONS...: configure (with `cmake_configure`, default cmake, and the
# caller's `cmake_common`), build and install one library.
cmake_lib() {
  local name=$1; shift
  local src=$work/src/$name bld=$work/build/$name
  "${cmake_configure[@]:-cmake}" -S "$src" -B "$bld" "${cmake_common[@]}" "$@" >"$work/$name.log" 2>&1 ||
    { tail -n 40 "$work/$name.log" >&2; die "configuring $name failed (log: $work/$name.log)"; }
  cmake --build "$bld" -j "$jobs" >>"$work/$name.log" 2>&1 &&
    cmake --install "$bld" >>"$work/$name.log" 2>&1 ||
    { tail -n 40 "$work/$name.log" >&2; die "building $name failed (log: $work/$name.log)"; }
}

# Header-only: the host package's headers and CMake package, copied so that no host include
# directory (/usr/include) ever reaches a cross compile.
stage_nlohmann_json() {
  mkdir -p "$prefix/include" "$prefix/share/cmake" "$prefix/share/pkgconfig"
  cp -a /usr/include/nlohmann "$prefix/include/"
  cp -a /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  sed -E "s|^prefix=.*|prefix=$prefix|" /usr/share/pkgconfig/nlohmann_json.pc \
    >"$prefix/share/pkgconfig/nlohmann_json.pc"
}

# The prefix holds static libraries only, so what a .pc file lists as private is needed by every
# link: fold it into the public lines, which is all CMake's pkg_check_modules(IMPORTED_TARGET)
# reads.
fold_private_pkgconfig() {
  local pc
  for pc in "$prefix"/lib/pkgconfig/*.pc; do
    awk '
      /^Libs:/             { libs = libs " " substr($0, 6); next }
      /^Libs\.private:/    { libs = libs " " substr($0, 14); next }
      /^Requires:/         { req = req " " substr($0, 10); next }
      /^Requires\.private:/ { req = req " " substr($0, 18); next }
      { print }
      END { print "Requires:" req; print "Libs:" libs }
    ' "$pc" >"$pc.tmp"
    mv "$pc.tmp" "$pc"
  done
}

# timed NAME: runs build_NAME once per prefix and notes how long it took.
timed() {
  local name=$1 start end
  if [ -f "$prefix/.done/$name" ]; then
    log "$name: already built"
    return 0
  fi
  log "building $name"
  start=$(date +%s)
  "build_$name"
  end=$(date +%s)
  echo "$name $((end - start)) s" >>"$prefix/build-times.txt"
  log "$name: $((end - start)) s"
  touch "$prefix/.done/$name"
}

# finish_prefix TREE KEY EXTRA_LINES...: notes the versions, marks the prefix complete, drops the
# work tree and prints the prefix.
finish_prefix() {
  local tree=$1 key=$2
  shift 2
  printf '%s\n' "${versions[@]}" "$@" >"$prefix/versions.txt"
  log "total: $(($(date +%s) - total_start)) s, prefix $(du -sh "$prefix" | cut -f1)"
  touch "$prefix/.complete"
  rm -rf "$work"
  [ $default_prefix -eq 1 ] && ln -sfn "$key" "$tree/deps/current"
  echo "$prefix"
}
