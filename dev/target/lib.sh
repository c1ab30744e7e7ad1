# lib.sh: what the target's build scripts share (sourced, not run): the cross
# toolchain's names, Debian's source packages (fetched and verified) and the
# cache of build outputs that depend only on their inputs.
#
# The cache lives outside every clone, in ${GW_CACHE:-${XDG_CACHE_HOME:-~/.cache}/gateway},
# one folder per output and key (NAME-KEY); a key is a hash of everything
# the output is made from: the script, its configuration files, the source
# package versions and the toolchain's version.  A folder is complete once it
# holds .done; builders of the same output wait for one another (flock), so
# two clones never build it twice at once.  Nothing prunes the cache:
# `rm -rf ~/.cache/gateway` forgets it.

triple=mips-linux-gnu
cache_root=${GW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/gateway}

log() { printf '\033[1m== %s\033[0m\n' "$*" >&2; }

# Debian's source lists, next to the binary ones, when none are enabled yet.
enable_sources() {
  apt-cache showsrc json-c 2>/dev/null | grep -q '^Package:' && return 0
  log "enabling Debian's source packages"
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >/etc/apt/sources.list.d/gw-deb-src.sources
  else
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >/etc/apt/sources.list.d/gw-deb-src.list
  fi
  apt-get update -qq -o DPkg::Lock::Timeout=600
}

# source_versions PACKAGE: the versions of PACKAGE's source the archive lists, newest first.
source_versions() {
  apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -u | sort -r -V
}

# source_key PACKAGE...: one line per package with the version fetch would take.
source_key() {
  local pkg
  for pkg in "$@"; do
    printf '%s %s\n' "$pkg" "$(source_versions "$pkg" | head -n 1)"
  done
}

# toolchain_key: the cross compiler's and the C library's versions.
toolchain_key() {
  $triple-gcc --version | head -n 1
  $triple-ld --version | head -n 1
  dpkg-query -W -f='${Version}\n' libc6-dev-mips-cross 2>/dev/null || true
}

# fetch PACKAGE WORK: unpacks Debian's source of PACKAGE (patches applied) in
# WORK; the newest version whose files the archive still serves.  apt checks
# each file it downloads against the hashes of the archive's signed Sources
# index, and dpkg-source checks them again against the .dsc before unpacking:
# a source that fails either check is not used.
fetch() {
  local pkg=$1 work=$2 ver versions
  mapfile -t versions < <(source_versions "$pkg")
  for ver in "${versions[@]}"; do
    if (cd "$work" && apt-get source -qq -o APT::Sandbox::User=root "$pkg=$ver" \
      >"$work/$pkg.fetch.log" 2>&1); then
      return 0
    fi
  done
  echo "cannot fetch the source of $pkg" >&2
  cat "$work/$pkg.fetch.log" >&2
  return 1
}

# srcdir WORK NAME: the unpacked source folder of NAME in WORK.
srcdir() { find "$1" -maxdepth 1 -type d -name "$2-[0-9]*" | head -n 1; }

# cached NAME KEY BUILDER [ARGS...]: prints the cache folder of NAME for KEY;
# when it is not complete yet, runs BUILDER DIR ARGS... to fill it first
# (in place, since some outputs name their own folder: pkg-config files).
cached() {
  local name=$1 key=$2 builder=$3
  shift 3
  local dir=$cache_root/$name-${key:0:16}
  mkdir -p "$cache_root"
  (
    flock 9
    [[ -f $dir/.done ]] && exit 0
    rm -rf "$dir"
    mkdir -p "$dir"
    "$builder" "$dir" "$@" || { rm -rf "$dir"; exit 1; }
    touch "$dir/.done"
  ) 9>"$cache_root/$name.lock" >&2 || return 1
  printf '%s\n' "$dir"
}

# hash_of FILE...: one hash of the named files' contents and of stdin.
hash_of() { { cat "$@"; cat; } | sha256sum | cut -d' ' -f1; }
