#!/usr/bin/env bash
# emulation.sh: makes this host run the gateway's 32-bit big-endian MIPS
# programs as if they were its own.  Registers Debian's qemu-user-static
# interpreter for MIPS (big-endian, o32) with binfmt_misc, mounting binfmt_misc
# first when it is not, with the F flag: the kernel keeps the interpreter open,
# so programs started inside the isolation runner's namespaces, or anywhere
# else, run too.  The loader and C library come from /usr/mips-linux-gnu
# (QEMU_LD_PREFIX, which the caller exports).  Does nothing when already done.
# Needs root.
set -euo pipefail

binfmt=/proc/sys/fs/binfmt_misc
conf=/usr/lib/binfmt.d/qemu-mips.conf

if [[ ! -e $binfmt/register ]]; then
  mount -t binfmt_misc binfmt_misc "$binfmt"
fi
if [[ -e $binfmt/qemu-mips ]]; then
  if grep -q '^enabled' "$binfmt/qemu-mips" && grep -q '^flags:.*F' "$binfmt/qemu-mips"; then
    exit 0
  fi
  # Registered without the F flag (or disabled): register it again, ours.
  echo -1 >"$binfmt/qemu-mips"
fi
[[ -f $conf ]] || { echo "emulation: $conf missing (package qemu-user-static)" >&2; exit 1; }
# Debian's entry already asks for F (and O, P); make sure of F whatever its version.
entry=$(cat "$conf")
flags=${entry##*:}
[[ $flags == *F* ]] || entry="${entry}F"
printf '%s' "$entry" >"$binfmt/register"
