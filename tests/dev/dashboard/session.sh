#!/usr/bin/env bash
# session.sh BUILD_DIR NODE_MODULES OUT_DIR: the dashboard in a real headless
# Chromium after a real session, inside the isolation runner (dltool as
# /bin/axel).  qorbe_agent registers with qorbe_sim, reports location B (the
# gateway's own) and then location A (from the phone app), runs a speed test
# and a traceroute and posts both results; then check.mjs reads the page.
set -euo pipefail
B=$1 modules=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
mibctl="$B/platform/host/store/mibctl"
work=$(mktemp -d /tmp/dashboard_session.XXXXXX)
mkdir -p "$out"

"$B/dev/qorbe_sim/qorbe_sim" --record "$work/record" --ready "$work/ready" --dashboard-port 18088 \
  --speed 302:second --rate 40M --size 25M >"$out/sim.log" 2>&1 &
sim=$!
for _ in $(seq 200); do [[ -e "$work/ready" ]] && break; sleep 0.05; done

"$mibctl" set MIB_QORBE_INFORM_INTERVAL 600 >/dev/null
"$mibctl" set MIB_QORBE_APP_CLIENT_TIMEOUT 4294967295 >/dev/null
"$mibctl" set MIB_QORBE_DIAG_CYCLE 3600 >/dev/null
"$mibctl" set MIB_QORBE_TRACEROUTE_HOST 127.0.0.2 >/dev/null

count() { grep -c "$1" "$work/record" 2>/dev/null || true; }
# waitfor PATTERN N: until the record has N lines matching PATTERN (at most 60 s).
waitfor() {
  for _ in $(seq 600); do (($(count "$1") >= $2)) && return 0; sleep 0.1; done
  echo "session: no $1 in the record" >&2
}
"$B/agent/qorbe_agent" 2>"$out/agent.log" >/dev/null &
agent=$!
for _ in $(seq 200); do grep -q "Listening on port 17999" "$out/agent.log" && break; sleep 0.05; done
# The gateway's other software sets location B; the main loop reports it.
"$mibctl" set MIB_QORBE_B_LONGITUDE 121.47370 >/dev/null
"$mibctl" set MIB_QORBE_B_LATITUDE 31.23040 >/dev/null
"$mibctl" set MIB_QORBE_B_ELEVATION 12 >/dev/null
"$mibctl" set MIB_QORBE_B_LOCATION_OK 1 >/dev/null
waitfor 'GISInterface\\": \\"B' 1
# Then the installer's phone app hands it location A.
"$B/dev/qorbe_app/qorbe_app" --id 7 Longitude:=-43.17290 Latitude:=-22.90680 Elevation:=11 \
  HorizontalError:=4 AreaCode=021 >/dev/null
waitfor 'GISInterface\\": \\"A' 1
waitfor '"method":"Result"' 2
kill -INT "$agent"
wait "$agent" || true

status=0
QSIM_RECORD="$work/record" QSIM_REGID=$("$mibctl" get MIB_QORBE_REG_ID) QSIM_OUT="$out" \
  QSIM_NODE_MODULES="$modules" QSIM_URL=http://127.0.0.1:18088/ node "$here/check.mjs" || status=$?
kill -TERM "$sim"
wait "$sim" || true
cp "$work/record" "$out/record"
exit $status
