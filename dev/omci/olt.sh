#!/usr/bin/env bash
# omci/olt.sh BUILD_DIR: the OLT session of `./gateway up` over omci_host's
# OMCI channel, inside the nested isolation runner of omci/up.sh (so both
# ends share its loopback).  omci_host serves the seven plug-ins on a UDP
# port with a fresh session key; omci_olt plays session.olt against it.
# Lines of the session for this feeder: "onu: COMMAND" goes to omci_host's
# console at once, "end: COMMAND" once the OLT is done, "# wait: ITEM VALUE"
# holds the OLT back (10 s at most) until the store shows VALUE.
set -euo pipefail
B=$1
here=$(cd "$(dirname "$0")" && pwd)
mibctl=$B/platform/host/store/mibctl
dir=/tmp/omci
mkdir -p "$dir"
plugins=("$B"/omci_me/me_{pse,pseport,catvconfig,catvalarmthreshold1,loopbackdetection,wanconfigdata2,wifissidconfdata}.so)

# The OLT session's key: made for this session, readable by root only.
(umask 077 && od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$dir/session.key")

mkfifo "$dir/console"
echo "\$ omci_host -e -l 2 -u 0 -i instances -k session.key me_*.so (log below)"
"$B/platform/host/omci/omci_host" -e -l 2 -u 0 -i "$here/instances" -k "$dir/session.key" \
  "${plugins[@]}" <"$dir/console" >"$dir/host.log" 2>&1 &
host=$!
exec 3>"$dir/console"
port=
for _ in $(seq 1000); do
  port=$(sed -n 's/^omci listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$dir/host.log")
  [[ -n "$port" ]] && break
  sleep 0.01
done
[[ -n "$port" ]] || { cat "$dir/host.log"; echo "omci_host did not start" >&2; exit 1; }

feed() {
  local line item value
  while IFS= read -r line; do
    case "$line" in
      "onu: "*) printf '%s\n' "${line#onu: }" >&3 ;;
      "end: "*) printf '%s\n' "${line#end: }" >>"$dir/end" ;;
      "# wait: "*)
        read -r item value <<<"${line#\# wait: }"
        for _ in $(seq 1000); do
          [[ "$("$mibctl" get "$item")" == "$value" ]] && break
          sleep 0.01
        done
        ;;
      *) printf '%s\n' "$line" ;;
    esac
  done <"$here/session.olt"
}

echo "\$ omci_olt -p $port -k session.key me_*.so < session.olt"
: >"$dir/end"
status=0
feed | "$B/dev/omci_olt/omci_olt" -p "$port" -k "$dir/session.key" -t 2000 "${plugins[@]}" ||
  status=$?
cat "$dir/end" >&3
echo quit >&3
exec 3>&-
wait "$host" || status=$?
echo
echo "\$ cat omci_host.log"
cat "$dir/host.log"
exit "$status"
