#!/usr/bin/env bash
# up.sh BUILD_DIR: the middleware bridge between its two peers, for
# `./gateway up` (inside the isolation runner).  Debug dumps on, the first
# registration notice after the real 10 s, the admin process confirms the
# registration, one request and its answer cross, then OP_MWExitRet ends it.
set -euo pipefail
B=$1
peers="$B/dev/mw_peers"
work=$(mktemp -d /tmp/mw_up.XXXXXX)
mkfifo "$work/admin.in" "$work/cwmp.in"

"$peers/mw_cwmp_peer" <"$work/cwmp.in" >"$work/cwmp.out" 2>&1 &
cwmp=$!
exec 4>"$work/cwmp.in"
"$peers/mw_admin_peer" <"$work/admin.in" >"$work/admin.out" 2>&1 &
exec 3>"$work/admin.in"

waitfor() {  # FILE TEXT SECONDS
  for ((i = 0; i < $3 * 10; i++)); do grep -qF -- "$2" "$1" && return 0; sleep 0.1; done
  echo "(no \"$2\" in $1 after $3 s)"
}
waitfor "$work/cwmp.out" "ready" 5
waitfor "$work/admin.out" "listening" 5

"$B/platform/host/store/mibctl" set MIB_MW_INTF_DEBUG 1
"$B/mw_bridge/mw_bridge" >"$work/bridge.out" 2>&1 &
bridge=$!
echo "mw_bridge started (pid $bridge); its first registration notice comes after 10 s"
waitfor "$work/cwmp.out" "received 2 bytes: 66 00" 15

echo "OP_RegisterOK TYPE_Retcode=200" >&3
echo "OP_ParameterGet TYPE_ParameterNames=InternetGatewayDevice.DeviceInfo.SoftwareVersion" >&3
waitfor "$work/cwmp.out" "TYPE_ParameterNames:InternetGatewayDevice" 5
echo "OP_ParameterGetRet TYPE_ParaValues=InternetGatewayDevice.DeviceInfo.SoftwareVersion=V1.0.0 TYPE_Retcode=200" >&4
waitfor "$work/admin.out" "received" 5
echo "pid files while relaying: $(cd /var/run && ls -- *.pid | tr '\n' ' ')"
echo "OP_MWExitRet" >&3
status=0
wait "$bridge" || status=$?
echo "mw_bridge ended with status $status; pid files now: $(cd /var/run && ls -- *.pid | tr '\n' ' ')"
kill "$cwmp" 2>/dev/null || true
exec 3>&- 4>&-

for who in bridge admin cwmp; do
  printf '\n-- %s\n' "$who"
  cat "$work/$who.out"
done
