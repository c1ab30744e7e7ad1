#!/usr/bin/env bash
# up.sh BUILD_DIR [--stay]: a whole local gateway session, run inside the
# isolation runner by `./gateway up` (fresh store, private /tmp, /var/run,
# /var/qv, IPC and network; dltool in place as /bin/axel).
#
# Two groups of jobs run side by side:
#   agent:  qorbe_agent against qorbe_sim: location B, Inform0, registration and
#           periodic informs; the phone app hands it location A on TCP 17999;
#           a diagnostic cycle (speed test with dltool, traceroute, result posts
#           answered with a Get)
#   device: the store and the tools (wlanswitch, loidshow); pwrtool and an OLT
#           session against the seven plug-ins in omci_host with libomci_gos;
#           mw_bridge between the admin-process and TR-069-client peers
# It prints a timeline (one line per event, with its job), then a summary
# table, and exits 0 only when every check passed.  Each job's whole output is
# kept in $UP_LOGS (default BUILD_DIR/up).  --stay then keeps a simulator, the
# agent and mw_bridge running and opens a shell inside the session.
set -uo pipefail
B=$(cd "$1" && pwd)
shift
stay=0
[[ "${1:-}" == "--stay" ]] && stay=1
here=$(cd "$(dirname "$0")" && pwd)
mibctl="$B/platform/host/store/mibctl"
logs=${UP_LOGS:-$B/up}
rm -rf "$logs"
mkdir -p "$logs"
: >"$logs/checks"
t0=$(date +%s%N)

elapsed() { printf '%6.1fs' "$(($(date +%s%N) - t0))e-9"; }
event() { printf '%s  %-8s %s\n' "$(elapsed)" "$1" "$2"; }
# check JOB WHAT OK|FAILED [REASON]
check() {
  printf '%s|%s|%s|%s\n' "$1" "$2" "$3" "${4:-}" >>"$logs/checks"
  [[ "$3" == OK ]] || event "$1" "FAILED: $2${4:+ ($4)}"
}
expect() {  # JOB WHAT REASON COMMAND...: OK when COMMAND succeeds
  local job=$1 what=$2 reason=$3
  shift 3
  if "$@" >/dev/null 2>&1; then check "$job" "$what" OK; else check "$job" "$what" FAILED "$reason"; fi
}
has() { grep -qF -- "$2" "$1"; }
lacks() { ! grep -qF -- "$2" "$1"; }
atleast() { (($("$mibctl" get "$1") >= $2)); }

# follow PID FILE: FILE's lines as they are written, until PID has ended and
# the last line is read.  (bash alone: the gateway image's tail has no --pid.)
follow() {
  local pid=$1 fd line part
  exec {fd}<"$2"
  while :; do
    if IFS= read -r part <&"$fd"; then
      printf '%s\n' "$line$part"
      line=
    elif line+=$part && kill -0 "$pid" 2>/dev/null; then
      sleep 0.1
    else
      while IFS= read -r part <&"$fd"; do
        printf '%s\n' "$line$part"
        line=
      done
      line+=$part
      [[ -z $line ]] || printf '%s\n' "$line"
      break
    fi
  done
  exec {fd}<&-
}

# run JOB NAME PATTERN SCRIPT: runs a job's script, keeping its output in
# $logs/NAME.log and showing the lines that match PATTERN as events.
run() {
  local job=$1 name=$2 pattern=$3 script=$4
  : >"$logs/$name.log"
  "$script" "$B" >"$logs/$name.log" 2>&1 &
  local pid=$!
  follow "$pid" "$logs/$name.log" | while IFS= read -r line; do
    [[ "$line" =~ $pattern ]] && event "$job" "${line:0:110}"
  done
  wait "$pid"
}

agent_jobs() {
  event agent "qorbe_sim and qorbe_agent: location B, Inform0, registration, periodic informs"
  run agent inform '^(server URLs|other software|agent ended|uuid=)' "$here/qorbe_sim/up.sh"
  local st=$?
  local log="$logs/inform.log"
  expect agent "informs and registers" "no registration id in the store" has "$log" "regid=REG-"
  expect agent "sends periodic informs" "no periodic inform delivered" atleast MIB_QORBE_SUCCESS_INFORM 1
  [[ $st == 0 ]] && expect agent "ends cleanly on SIGINT" "see $log" has "$log" "status 0 on SIGINT" ||
    check agent "inform session" FAILED "script status $st"

  event agent "the phone app hands qorbe_agent location A over TCP 17999"
  run agent location '^(phone app:|store:)' "$here/qorbe_app/up.sh"
  log="$logs/location.log"
  expect agent "takes location A from the phone app" "location A not stored" has "$log" "ok=1"
  expect agent "reports location A to the server" "no location in the inform" has "$log" '"Long'

  event agent "a diagnostic cycle: speed test with dltool as /bin/axel, traceroute, result posts"
  # As on a unit that has just been set up: not yet registered, no cycle run yet.
  "$mibctl" set MIB_QORBE_REG_ID ""
  "$mibctl" set MIB_QORBE_LAST_TASK_TIME 0
  run agent diag '^(download tool|tasks:|download tool processes)' "$here/qorbe_sim/diag_up.sh"
  log="$logs/diag.log"
  expect agent "speed test and traceroute succeed" "a task failed" has "$log" "tasks: success=2 fail=0"
  expect agent "both results reach the server" "result posts failed" has "$log" "delivered=2 failed=0"
  expect agent "answers the server's Get" "no GetResponse" grep -q "GetResponse" "$log"
  expect agent "leaves no download tool behind" "axel still running" has "$log" "processes left: 0"
}

# switch_wlan ARG OFF/UP WHAT: runs wlanswitch ARG, then checks the store's flag
# and the radios against OFF/UP.
switch_wlan() {
  "$B/tools/wlanswitch" "$1"
  local off applied
  off=$("$mibctl" get MIB_WLAN_OFF) applied=$("$mibctl" get HOST_WLAN_APPLIED)
  event tools "wlanswitch $1: MIB_WLAN_OFF=$off, radios up=$applied"
  expect tools "$3" "off=$off up=$applied" test "$off/$applied" = "$2"
}

device_jobs() {
  event store "fresh store at $MIB_STORE: $("$mibctl" list | wc -l) items, chains: $("$mibctl" chains | awk '{printf "%s(%s) ", $2, $3}')"
  switch_wlan 0 1/0 "wlanswitch 0 switches the WLAN off"
  switch_wlan 1 0/1 "wlanswitch 1 switches it on"
  local loid
  loid=$("$B/tools/loidshow")
  event tools "loidshow: $loid"
  expect tools "loidshow prints the LOID" "$loid" test "$loid" = "LOID1=$("$mibctl" get MIB_PON_LOID)"

  event omci "pwrtool, then an OLT speaking OMCI (omci_olt) to the seven plug-ins in omci_host"
  run omci omci '^(\$ |-> |<- )' "$here/omci/up.sh"
  local st=$? log="$logs/omci.log"
  expect omci "OLT session runs to its end, every message answered" "script status $st" test "$st" = 0
  expect omci "OMCI: repeat answered again, bad CRC dropped, counted" "see $log" \
    grep -q "repeated 1 dropped: length 0 device 0 trailer 1" "$log"
  expect omci "PSE and PSE port: power budget and port mode" "see $log" grep -q "PowerLimit" "$log"
  expect omci "CATV: alarm and dump" "see $log" grep -q "CatvConfig" "$log"
  expect omci "WAN configuration: IPv6 provisioned over four SETs" "see $log" grep -q "ipv6_addr=2001:db8:a::10" "$log"
  expect omci "Wi-Fi SSID: set and read back, key never shown" "key in the transcript" lacks "$log" "correct-horse"
  expect omci "pwrtool drives the PoE controller" "see $log" grep -qi "port" "$log"

  event mw "mw_bridge between the admin-process and TR-069-client peers"
  run mw mw_bridge '^(mw_bridge started|pid files|mw_bridge ended)' "$here/mw_peers/up.sh"
  log="$logs/mw_bridge.log"
  expect mw "registration notice to the TR-069 client" "no notice" has "$log" "received 2 bytes: 66 00"
  expect mw "request from the admin process reaches the client" "not relayed" has "$log" "TYPE_ParameterNames:InternetGatewayDevice"
  expect mw "answer from the client reaches the admin process" "not relayed" has "$log" "TYPE_ParaValues"
  expect mw "OP_MWExitRet ends the bridge, status 0" "see $log" has "$log" "mw_bridge ended with status 0"
}

summary() {
  local failed=0 ok=0
  printf '\n%-8s %-58s %s\n' JOB CHECK RESULT
  printf '%-8s %-58s %s\n' -------- ---------------------------------------------------------- ------
  while IFS='|' read -r job what result reason; do
    printf '%-8s %-58s %s\n' "$job" "$what" "$result${reason:+: $reason}"
    if [[ "$result" == OK ]]; then ok=$((ok + 1)); else failed=$((failed + 1)); fi
  done <"$logs/checks"
  printf '\n%d checks: %d OK, %d FAILED; whole logs in %s\n' "$((ok + failed))" "$ok" "$failed" "$logs"
  ((failed == 0 && ok > 0))
}

interrupted() {
  trap - INT TERM
  event up "interrupted: stopping every process of the session"
  check up "session ran to its end" FAILED "interrupted"
  summary
  exit 130
}
trap interrupted INT TERM

# The simulators serve their dashboard here (`./gateway up` publishes the port
# to the host); each agent job has its own simulator, --stay one that stays.
dashboard=http://127.0.0.1:18088/
echo "dashboard: $dashboard (while a simulator runs; --stay keeps one up)"
printf '%s  %-8s %s\n' "  time" JOB EVENT
agent_jobs &
agents=$!
device_jobs
wait "$agents"
summary
status=$?

if ((stay)); then
  # The device registers anew (Inform0 with location B) and runs a diagnostic
  # cycle at once, so the dashboard has something to show.
  "$B/dev/qorbe_sim/qorbe_sim" --speed 302:second --rate 40M --size 25M auto >"$logs/stay_sim.log" 2>&1 &
  "$mibctl" set MIB_QORBE_A_LOCATION_OK 0 >/dev/null
  "$mibctl" set MIB_QORBE_REG_ID "" >/dev/null
  "$mibctl" set MIB_QORBE_LAST_TASK_TIME 0 >/dev/null
  "$mibctl" set MIB_QORBE_DIAG_CYCLE 3600 >/dev/null
  "$mibctl" set MIB_QORBE_TRACEROUTE_HOST 127.0.0.2 >/dev/null
  "$B/agent/qorbe_agent" 2>"$logs/stay_agent.log" &
  cat <<EOF2

The session stays up: qorbe_sim (management server on 127.0.0.1:18080/18081,
dashboard on $dashboard) and qorbe_agent (location server on TCP 17999) are
running in this isolated world.
Logs: $logs/stay_sim.log, $logs/stay_agent.log.  Try:
  mibctl list | grep QORBE
  qorbe_app --id 1 Longitude:=116.39713 Latitude:=39.91653 Elevation:=50 HorizontalError:=5
  omci_host -e $B/omci_me/me_pse.so      (then: tables, create PSE 0, get PSE 0)
Leave the shell (exit or Ctrl-D) to stop everything.
EOF2
  PATH="$B/platform/host/store:$B/dev/qorbe_app:$B/platform/host/omci:$B/tools:$B/mw_bridge:$PATH" \
    PS1='gateway-session$ ' bash --norc -i </dev/tty || sleep infinity
fi
exit $status
