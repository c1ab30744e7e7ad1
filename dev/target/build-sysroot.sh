#!/usr/bin/env bash
# build-sysroot.sh [LINK]: cross-builds, for the gateway's 32-bit big-endian
# MIPS processor, the libraries the system links against, from Debian's source
# packages: SQLite (the store stand-in), json-c, libuuid (util-linux, only the
# library), libmd, nettle (AES-CMAC for omci_host's OMCI channel), mbedTLS
# (the download tool's TLS), GoogleTest (from /usr/src/googletest) for the
# tests, and cpp-httplib (header-only, plain HTTP) for the server simulator of
# dev/.  They are installed under
# SYSROOT/usr, where cmake/mips-linux-gnu.cmake searches.
#
# SYSROOT is a folder of the build cache (see lib.sh), keyed by this script,
# lib.sh, the toolchain file (less its comments), the source package versions
# and the cross compiler: an unchanged sysroot is kept, shared by every clone of the machine,
# and a changed input builds a new one whole.  LINK (default
# build/sysroot-mips) is made a symbolic link to it.
# Needs root the first time (it enables Debian's source lists and apt-get
# updates); the packages of deps/target.txt must be installed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/lib.sh"
link=$(realpath -m -s "${1:-$root/build/sysroot-mips}")
toolchain=$root/cmake/mips-linux-gnu.cmake
jobs=${JOBS:-$(nproc)}
packages=(sqlite3 json-c libmd util-linux cpp-httplib nettle mbedtls)

enable_sources
key=$({
  source_key "${packages[@]}"
  toolchain_key
  dpkg-query -W -f='googletest ${Version}\n' googletest
  # The toolchain file without its comments: words about it rebuild nothing.
  grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$toolchain"
} | hash_of "$0" "$here/lib.sh")

export CC=$triple-gcc CXX=$triple-g++ AR=$triple-ar RANLIB=$triple-ranlib STRIP=$triple-strip
export CFLAGS="-O2 -fno-strict-aliasing" CXXFLAGS="-O2"
autotools() { # autotools SRC LOG [configure options...]
  local src=$1 name=$2
  shift 2
  (cd "$src" && ./configure --host=$triple --build="$(gcc -dumpmachine)" --prefix="$prefix" \
    --libdir="$prefix/lib" --enable-shared --disable-static "$@") >"$work/$name.log" 2>&1 ||
    { tail -n 40 "$work/$name.log" >&2; return 1; }
}
cmakebuild() { # cmakebuild SRC NAME [cmake options...]
  local src=$1 name=$2
  shift 2
  { cmake -S "$src" -B "$work/$name-build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DGW_SYSROOT="$sysroot" \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib "$@" &&
    ninja -C "$work/$name-build" -j "$jobs" install; } >"$work/$name.log" 2>&1 ||
    { tail -n 40 "$work/$name.log" >&2; return 1; }
}

build_sqlite3() {
  local src
  src=$(srcdir "$work" sqlite3)
  # The options the distribution's own library is built with that change what
  # a program sees (threading, URIs, secure delete), so the stand-in behaves alike.
  CFLAGS="$CFLAGS -DSQLITE_SECURE_DELETE -DSQLITE_THREADSAFE=1 -DSQLITE_USE_URI=1 \
    -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_MAX_SCHEMA_RETRY=25" \
    autotools "$src" sqlite3 --disable-tcl --disable-readline --disable-editline \
    --disable-load-extension
  # The parser generator runs on this host while the library is built: the
  # distribution's makefile would build it for the target.
  (cd "$src" && gcc -O2 -o lemon tool/lemon.c && cp tool/lempar.c .) >>"$work/sqlite3.log" 2>&1
  (make -C "$src" -j "$jobs" BCC="gcc -O2" lib_install sqlite3.h sqlite3.pc &&
    install -D -m 0644 -t "$prefix/include" "$src/sqlite3.h" "$src/src/sqlite3ext.h" &&
    install -D -m 0644 -t "$prefix/lib/pkgconfig" "$src/sqlite3.pc") >>"$work/sqlite3.log" 2>&1 ||
    { tail -n 40 "$work/sqlite3.log" >&2; return 1; }
}

build_json-c() {
  cmakebuild "$(srcdir "$work" json-c)" json-c -DBUILD_STATIC_LIBS=OFF -DBUILD_TESTING=OFF \
    -DDISABLE_WERROR=ON -DBUILD_APPS=OFF
}

# Debian's configuration (threads on, as its patches set them); the library
# only, shared.
build_mbedtls() {
  cmakebuild "$(srcdir "$work" mbedtls)" mbedtls -DENABLE_TESTING=OFF -DENABLE_PROGRAMS=OFF \
    -DUSE_SHARED_MBEDTLS_LIBRARY=ON -DUSE_STATIC_MBEDTLS_LIBRARY=OFF -DMBEDTLS_FATAL_WARNINGS=OFF
}

build_libmd() {
  local src
  src=$(srcdir "$work" libmd)
  autotools "$src" libmd
  make -C "$src" -j "$jobs" install >>"$work/libmd.log" 2>&1 ||
    { tail -n 40 "$work/libmd.log" >&2; return 1; }
}

build_libuuid() {
  local src
  src=$(srcdir "$work" util-linux)
  # The distribution's patches touch configure.ac and makefile fragments of
  # other programs only; keep make from regenerating the build system for them.
  # One time stamp for all: touched one after the other, a file could come out
  # a few microseconds older than the one it is made from.
  local now
  now=$(date +%s)
  find "$src" \( -name Makefile.in -o -name aclocal.m4 -o -name configure -o -name config.h.in \) \
    -exec touch -d "@$now" {} +
  autotools "$src" util-linux --disable-all-programs --enable-libuuid --disable-nls \
    --without-python --without-systemd --without-udev --without-readline --without-ncursesw \
    --without-tinfo --disable-bash-completion --disable-asciidoc --disable-poman
  make -C "$src" -j "$jobs" install >>"$work/util-linux.log" 2>&1 ||
    { tail -n 40 "$work/util-linux.log" >&2; return 1; }
}

# The symmetric ciphers and MACs only: no GMP, no public-key half.
build_nettle() {
  local src
  src=$(srcdir "$work" nettle)
  autotools "$src" nettle --disable-public-key --disable-documentation --disable-openssl \
    --disable-assembler
  make -C "$src" -j "$jobs" install >>"$work/nettle.log" 2>&1 ||
    { tail -n 40 "$work/nettle.log" >&2; return 1; }
}

build_googletest() {
  cmakebuild /usr/src/googletest googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

# The header-only form: the simulator speaks plain HTTP, so no TLS or
# compression libraries for the target.
build_cpp-httplib() {
  local src version
  src=$(srcdir "$work" cpp-httplib)
  install -D -m 0644 "$src/httplib.h" "$prefix/include/httplib.h"
  version=$(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$src/httplib.h")
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include

Name: cpp-httplib
Description: A C++ HTTP server and client library (header-only, plain HTTP)
Version: $version
Libs: -pthread
Cflags: -I\${includedir}
EOF
}

# build_all SYSROOT: fetches every source and builds the libraries into SYSROOT/usr.
build_all() {
  sysroot=$1
  prefix=$sysroot/usr
  work=$sysroot.work
  start=$SECONDS
  log "building the target sysroot in $sysroot"
  rm -rf "$work"
  mkdir -p "$prefix" "$work"
  export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
  local pkg
  for pkg in "${packages[@]}"; do
    log "fetching $pkg"
    fetch "$pkg" "$work"
  done
  # Two lanes side by side: the configure scripts run on one core each.
  lane libuuid libmd cpp-httplib nettle &
  local first=$!
  lane sqlite3 json-c googletest mbedtls &
  local second=$! failed=0
  wait "$first" || failed=1
  wait "$second" || failed=1
  if ((failed)); then
    echo "build-sysroot: a library did not build; logs in $work" >&2
    return 1
  fi
  # Only what the build links against stays: no manuals, no libtool archives.
  rm -rf "$prefix/share/man" "$prefix/share/doc" "$prefix/share/locale"
  find "$prefix/lib" -name '*.la' -delete
  rm -rf "$work"
  log "sysroot built in $((SECONDS - start)) s"
}

lane() {
  local step
  for step in "$@"; do
    log "$step ($((SECONDS - start)) s)"
    "build_$step"
  done
}

dir=$(cached sysroot-mips "$key" build_all)
# A sysroot of the time before the cache was a folder of its own.
[[ -L $link || ! -e $link ]] || rm -rf "$link"
mkdir -p "$(dirname "$link")"
ln -sfn "$dir" "$link"
