#!/usr/bin/env bash
# image.sh TARGET_BUILD SYSROOT OUT: the gateway image, from a cross build of
# the project (TARGET_BUILD), its sysroot and the parts of build-parts.sh:
#   OUT/vmlinux           the kernel (stripped), for qemu's Malta board
#   OUT/rootfs.cpio.gz    the root file system, an initramfs
#   OUT/root/             the same root file system, unpacked
#   OUT/install/          the project as `cmake --install` lays it out
#                         (firmware, sdk, platform and dev components), for another firmware
# The root file system holds BusyBox, bash, curl, traceroute and iptables; Debian's CA
# bundle; the project's firmware, platform and dev components; the C/C++ runtime and
# the libraries every program needs (found through their DT_NEEDED entries, none listed by hand);
# the start-up scripts of image/rootfs; and the development session: dev/'s
# scripts in /usr/share/gateway/dev and, in /usr/share/gateway/build, the
# cross build's tree as those scripts know it (its programs linked to the
# installed ones; a program that is not installed is copied there).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
project=$(cd "$here/../.." && pwd)
source "$here/lib.sh"
build=$(cd "${1:?usage: image.sh TARGET_BUILD SYSROOT OUT}" && pwd)
sysroot=$(readlink -f "${2:?}")
out=$(realpath -m "${3:?}")
strip=$triple-strip
runtime=/usr/$triple/lib

parts=$("$here/build-parts.sh" "$sysroot")
declare -A part
while read -r name dir; do part[$name]=$dir; done <<<"$parts"

log "laying out the root file system in $out/root"
root=$out/root
rm -rf "$root" "$out/install"
mkdir -p "$root"/{bin,sbin,lib,usr/bin,usr/lib,dev,proc,sys,tmp,mnt,root,var/run,var/qv} "$out/install"
for name in busybox bash curl traceroute iptables; do
  cp -a "${part[$name]}/root/." "$root/"
done
cp "${part[kernel]}/vmlinux" "$out/vmlinux"
# BusyBox puts killall in /usr/bin; the agent runs it as /bin/killall.
ln -sf busybox "$root/bin/killall"
cp -a "$here/image/rootfs/." "$root/"
# The certificate authorities HTTPS is checked against: this host's Debian
# bundle (ca-certificates), where curl was built to look for it.
install -D -m 0644 /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
mknod -m 600 "$root/dev/console" c 5 1

for component in firmware sdk platform dev; do
  DESTDIR=$out/install cmake --install "$build" --prefix /usr --strip --component "$component" >/dev/null
  [[ $component == sdk ]] && continue
  DESTDIR=$root cmake --install "$build" --prefix /usr --strip --component "$component" >/dev/null
done

# runnable PATH: PATH is a program inside the root, through its links.
runnable() {
  local path=$root$1 target
  while [[ -L $path ]]; do
    target=$(readlink "$path")
    if [[ $target == /* ]]; then path=$root$target; else path=$(dirname "$path")/$target; fi
  done
  [[ -f $path && -x $path ]]
}
# The outside commands the system runs by their absolute paths.
for cmd in /bin/sh /bin/curl /bin/axel /bin/traceroute /bin/killall; do
  runnable "$cmd" || { echo "image: no $cmd" >&2; exit 1; }
done

# The session's scripts and data, where they find one another as in the tree.
session=$root/usr/share/gateway
mkdir -p "$session"
(cd "$project/dev" && find . -path ./target -prune -o -type f \
  ! -name '*.cpp' ! -name '*.h' ! -name CMakeLists.txt ! -name '*.md' -print) |
  while read -r file; do install -D "$project/dev/$file" "$session/dev/$file"; done

is_elf() { [[ $(head -c 4 "$1" 2>/dev/null | od -An -c | tr -d ' ') == '177ELF' ]]; }

# The build tree as the scripts know it: each program or library the cross
# build made, linked to its installed copy (same name) or copied.
declare -A installed
while read -r file; do
  installed[$(basename "$file")]=/${file#"$root"/}
done < <(find "$root/usr/bin" "$root/usr/lib" "$root/bin" -type f)
(cd "$build" && find . \( -path ./tests -o -path ./bench -o -path ./fuzz -o -name CMakeFiles -o -path ./up \) \
  -prune -o \( -type f -o -type l \) \( -perm -u+x -o -name '*.so*' \) -print) |
  while read -r file; do
    file=${file#./}
    mirror=$session/build/$file
    mkdir -p "$(dirname "$mirror")"
    if [[ -L $build/$file ]]; then
      cp -P "$build/$file" "$mirror"
    elif is_elf "$build/$file"; then
      if [[ -n ${installed[$(basename "$file")]:-} ]]; then
        ln -s "${installed[$(basename "$file")]}" "$mirror"
      else
        "$strip" -o "$mirror" "$build/$file"
      fi
    fi
  done

# Libraries: whatever a program or library of the image needs, from the
# sysroot or the cross C/C++ runtime, until nothing is missing.  libgcc_s is
# loaded by the C library itself when a thread ends.
needed() { "$triple-readelf" -d "$1" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
have() { [[ -e $root/lib/$1 || -e $root/usr/lib/$1 ]]; }
bring() { # bring LIBRARY: copies it (stripped) into lib/ or usr/lib/
  if [[ -e $runtime/$1 ]]; then
    "$strip" --strip-unneeded -o "$root/lib/$1" "$(readlink -f "$runtime/$1")"
  elif [[ -e $sysroot/usr/lib/$1 ]]; then
    "$strip" --strip-unneeded -o "$root/usr/lib/$1" "$(readlink -f "$sysroot/usr/lib/$1")"
  else
    echo "image: no library $1 for the target" >&2
    return 1
  fi
}
bring libgcc_s.so.1
bring ld.so.1
while :; do
  missing=$(find "$root" -type f -print | while read -r file; do
    is_elf "$file" && needed "$file"
  done | sort -u | while read -r lib; do have "$lib" || echo "$lib"; done)
  [[ -z $missing ]] && break
  for lib in $missing; do bring "$lib"; done
done
# The loader by the name the programs ask for (PT_INTERP).
[[ -e $root/lib/ld.so.1 ]] || { echo "image: no loader" >&2; exit 1; }

log "packing the root file system"
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) | gzip -6 >"$out/rootfs.cpio.gz"
printf 'kernel %s\nrootfs %s\n' "$(stat -c %s "$out/vmlinux")" "$(stat -c %s "$out/rootfs.cpio.gz")" >"$out/sizes"
log "image: kernel $(numfmt --to=iec-i --suffix=B "$(stat -c %s "$out/vmlinux")"), root file system" \
  "$(numfmt --to=iec-i --suffix=B "$(stat -c %s "$out/rootfs.cpio.gz")") compressed"
