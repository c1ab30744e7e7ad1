#!/usr/bin/env bash
# run-image.sh IMAGE [--shell]: boots the gateway image of image.sh (IMAGE/vmlinux,
# IMAGE/rootfs.cpio.gz) under Debian's qemu-system-mips on the Malta board,
# with the serial console on standard output, and runs the development
# session inside (init.d/session): exits 0 only when the guest reports that
# every check passed ("gateway-image-result: 0").  The whole console stays in
# IMAGE/console.log.  The guest's network card is on qemu's user network (a
# side other than loopback, for the firewall rule to keep TCP 17999 off);
# the session itself stays on loopback.  The card boots nothing: no boot ROM.
# --shell boots the image as a gateway (init's daemons, no session) and leaves
# a shell on the console; `poweroff` ends it.
# GW_IMAGE_TIMEOUT (seconds, default 1500) bounds the whole run.
set -uo pipefail

image=$(cd "${1:?usage: run-image.sh IMAGE [--shell]}" && pwd)
mode=gateway.session
[[ ${2:-} == --shell ]] && mode=gateway.shell
read -r _ kernel < <(grep '^kernel ' "$image/sizes")
read -r _ rootfs < <(grep '^rootfs ' "$image/sizes")

qemu=(qemu-system-mips -M malta -m 256 -nographic -vga none -no-reboot
  -netdev user,id=net0 -device pcnet,netdev=net0,romfile=
  -kernel "$image/vmlinux" -initrd "$image/rootfs.cpio.gz"
  -append "console=ttyS0 rdinit=/sbin/init quiet $mode gateway.kernel=$kernel gateway.rootfs=$rootfs")
if [[ ${2:-} == --shell ]]; then
  exec "${qemu[@]}"
fi

# qemu reads no input in the session (its standard input could be a terminal
# whose keys would reach the guest's console).
timeout --foreground -k 10 "${GW_IMAGE_TIMEOUT:-1500}" "${qemu[@]}" </dev/null | tee "$image/console.log"
status=${PIPESTATUS[0]}
if ((status == 124)); then
  echo "image: the guest did not power off within ${GW_IMAGE_TIMEOUT:-1500} s" >&2
  exit 1
fi
result=$(tr -d '\r' <"$image/console.log" | sed -n 's/^gateway-image-result: //p' | tail -n 1)
[[ $result == 0 ]]
