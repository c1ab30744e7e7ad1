#!/usr/bin/env bash
# build-parts.sh SYSROOT: builds, for the gateway image, the parts that are not
# the project: a Linux kernel for qemu's Malta board (Debian's linux-source,
# image/kernel.config), BusyBox as init, shell and small commands
# (image/busybox.config over Debian's own configuration), bash for the
# development session's scripts, curl with TLS through mbedTLS (SYSROOT's), and
# traceroute, and iptables (the legacy one, IPv4, for the firewall rule), all
# from Debian's sources with the cross toolchain.
#
# Each part is a folder of the build cache (lib.sh), keyed by its own build
# function, its configuration, its source version and the toolchain: a warm
# machine builds nothing.  Prints one line per part, "NAME FOLDER"; a part's
# files for the root file system are under FOLDER/root, the kernel is
# FOLDER/vmlinux.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
sysroot=$(readlink -f "${1:?usage: build-parts.sh SYSROOT}")
jobs=${JOBS:-$(nproc)}
config=$here/image

# The kernel comes as a tarball in Debian's binary package linux-source-6.1.
kernel_tarball() { ls /usr/src/linux-source-*.tar.xz | sort -V | tail -n 1; }

build_kernel() {
  local out=$1 work=$1/work src
  mkdir -p "$work"
  tar -xJf "$(kernel_tarball)" -C "$work"
  src=$(find "$work" -maxdepth 1 -type d -name 'linux-source-*')
  local make=(make -C "$src" ARCH=mips CROSS_COMPILE=$triple- -j "$jobs")
  "${make[@]}" KCONFIG_ALLCONFIG="$config/kernel.config" allnoconfig >"$out/kernel.log" 2>&1
  # A symbol whose dependencies are missing is dropped without a word.
  local line missing=0
  while read -r line; do
    [[ -z $line || $line == \#* ]] && continue
    grep -qx -- "$line" "$src/.config" || { echo "kernel: $line did not hold" >&2; missing=1; }
  done <"$config/kernel.config"
  ((!missing)) || return 1
  "${make[@]}" vmlinux >>"$out/kernel.log" 2>&1 || { tail -n 40 "$out/kernel.log" >&2; return 1; }
  "$triple-strip" -o "$out/vmlinux" "$src/vmlinux"
  cp "$src/.config" "$out/kernel.config"
  rm -rf "$work"
}

# unpack OUT PACKAGE: Debian's source of PACKAGE, unpacked in OUT/work (which
# the part removes when it is done); prints the source folder.
unpack() {
  mkdir -p "$1/work"
  fetch "$2" "$1/work" >&2
  srcdir "$1/work" "$2"
}

# ship PROGRAM OUT PATH: PROGRAM, stripped, as PATH of the part's root.
ship() {
  install -D -m 0755 "$1" "$2/root$3"
  "$triple-strip" "$2/root$3"
}

build_busybox() {
  local out=$1 src
  src=$(unpack "$out" busybox)
  # Debian's configuration of its busybox package, then ours over it.
  cp "$src/debian/config/pkg/deb" "$src/.config"
  local line name
  while read -r line; do
    [[ $line == CONFIG_* || $line == '# CONFIG_'*' is not set' ]] || continue
    name=${line#\# }
    name=${name%%[= ]*}
    sed -i "/^\(# \)\{0,1\}$name[= ]/d" "$src/.config"
    echo "$line" >>"$src/.config"
  done <"$config/busybox.config"
  local make=(make -C "$src" CROSS_COMPILE=$triple- -j "$jobs")
  # (yes ends on a broken pipe: its status is not the configuration's.)
  { { yes '' || true; } | "${make[@]}" oldconfig && "${make[@]}" &&
    "${make[@]}" CONFIG_PREFIX="$out/root" install; } \
    >"$out/busybox.log" 2>&1 || { tail -n 40 "$out/busybox.log" >&2; return 1; }
  "$triple-strip" "$out/root/bin/busybox"
  rm -rf "$out/work"
}

# configure_make OUT NAME SRC [configure options...]: an autotools program.
configure_make() {
  local out=$1 name=$2 src=$3
  shift 3
  { (cd "$src" && CC=$triple-gcc CFLAGS="-Os" ./configure --host=$triple --build="$(gcc -dumpmachine)" \
      --prefix=/usr "$@") && make -C "$src" -j "$jobs"; } >"$out/$name.log" 2>&1 ||
    { tail -n 40 "$out/$name.log" >&2; return 1; }
}

# The development session's scripts are bash; the firmware's shell stays BusyBox.
build_bash() {
  local out=$1 src
  src=$(unpack "$out" bash)
  configure_make "$out" bash "$src" --without-bash-malloc --disable-nls --disable-readline \
    --disable-history --without-curses
  ship "$src/bash" "$out" /bin/bash
  rm -rf "$out/work"
}

# curl and its library in one program, TLS through the sysroot's mbedTLS, the
# protocols the agent uses (HTTP, HTTPS) and little more.
build_curl() {
  local out=$1 src
  src=$(unpack "$out" curl)
  # Debian's patches touch configure.ac and makefile templates; the generated
  # files are current for them, so make must not regenerate them.
  local now
  now=$(date +%s)
  find "$src" \( -name Makefile.in -o -name aclocal.m4 -o -name configure -o -name 'curl_config.h.in' \) \
    -exec touch -d "@$now" {} +
  configure_make "$out" curl "$src" --disable-shared --enable-static \
    --with-mbedtls="$sysroot/usr" --without-zlib --without-brotli --without-zstd \
    --without-libpsl --without-libidn2 --without-nghttp2 --without-libssh2 --without-librtmp \
    --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
    --disable-pop3 --disable-imap --disable-smtp --disable-gopher --disable-mqtt --disable-smb \
    --disable-manual --disable-docs --with-ca-bundle=/etc/ssl/certs/ca-certificates.crt \
    LDFLAGS="-L$sysroot/usr/lib -Wl,-rpath-link,$sysroot/usr/lib" CPPFLAGS="-I$sysroot/usr/include" ||
    return 1
  ship "$src/src/curl" "$out" /bin/curl
  rm -rf "$out/work"
}

build_traceroute() {
  local out=$1 src
  src=$(unpack "$out" traceroute)
  make -C "$src" CROSS=$triple- CFLAGS="-Os" >"$out/traceroute.log" 2>&1 ||
    { tail -n 40 "$out/traceroute.log" >&2; return 1; }
  ship "$src/traceroute/traceroute" "$out" /bin/traceroute
  rm -rf "$out/work"
}

# strict BUILDER DIR: runs BUILDER in a shell of its own where a failed step
# stops it; in the caller's, called on the left of ||, errexit is off and a
# part that did not build would be kept as complete.
export triple sysroot jobs config
# iptables for the start-up's firewall rule: the legacy (x_tables) one, IPv4
# only, its extensions built in; no nftables, conntrack labels or BPF, whose
# libraries the sysroot does not have; its lock where the image has a run
# folder.
build_iptables() {
  local out=$1 src
  src=$(unpack "$out" iptables)
  configure_make "$out" iptables "$src" --disable-shared --enable-static --disable-nftables \
    --disable-ipv6 --disable-connlabel --disable-bpf-compiler --disable-nfsynproxy \
    --disable-libipq --disable-devel --with-xt-lock-name=/var/run/xtables.lock || return 1
  ship "$src/iptables/xtables-legacy-multi" "$out" /sbin/xtables-legacy-multi
  ln -s xtables-legacy-multi "$out/root/sbin/iptables"
  rm -rf "$out/work"
}

export -f build_kernel build_busybox build_bash build_curl build_traceroute build_iptables kernel_tarball unpack ship \
  configure_make fetch srcdir source_versions log
strict() { bash -c 'set -euo pipefail; "$@"' strict "$2" "$1"; }

enable_sources
tools=$(toolchain_key)
# part NAME KEY-INPUTS...: the part's cache folder, built when missing; its key
# is its build function, the helpers, the inputs given and the toolchain.
part() {
  local name=$1 key
  shift
  key=$({
    declare -f "build_$name" unpack ship configure_make
    printf '%s\n' "$@" "$tools"
    cat "$here/lib.sh"
  } | sha256sum | cut -d' ' -f1)
  local dir
  dir=$(cached "image-$name" "$key" strict "build_$name") || return 1
  printf '%s %s\n' "$name" "$dir"
}

# Two lanes: the kernel's make keeps both cores busy for most of its time,
# the configure scripts of the others run on one.
out=$(mktemp)
trap 'rm -f "$out" "$out".*' EXIT
part kernel "$(kernel_tarball)" "$(dpkg-query -W -f='${Version}' 'linux-source-*' 2>/dev/null | head -n 1)" \
  "$(cat "$config/kernel.config")" >"$out.1" &
first=$!
{
  part busybox "$(source_key busybox)" "$(cat "$config/busybox.config")" &&
    part bash "$(source_key bash)" &&
    part curl "$(source_key curl mbedtls)" &&
    part traceroute "$(source_key traceroute)" &&
    part iptables "$(source_key iptables)"
} >"$out.2" &
second=$!
failed=0
wait "$first" || failed=1
wait "$second" || failed=1
((!failed)) || { echo "build-parts: a part did not build" >&2; exit 1; }
cat "$out.1" "$out.2"
