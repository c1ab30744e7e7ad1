#!/usr/bin/env bash
# diag_up.sh BUILD_DIR: qorbe_agent's diagnostic cycle, inside the isolation
# runner of `./gateway up` (fresh store, private /tmp and network, dltool in
# place as /bin/axel).  The simulator registers the device; the first cycle
# starts at once: the speed request (answered with a redirect to a second
# address), the download over four connections at a paced 40 Mbit/s, the
# traceroute to 127.0.0.2, and both results posted to the management server,
# which answers the speed result with a Get for the interface report.
set -euo pipefail
B=$1
mibctl="$B/platform/host/store/mibctl"
work=$(mktemp -d /tmp/qorbe_diag_up.XXXXXX)

"$B/dev/qorbe_sim/qorbe_sim" --record "$work/record" --ready "$work/ready" \
  --speed 302:second --rate 40M --size 20M \
  auto empty get:QORBE.Interface:41 --then empty >"$work/sim.log" 2>&1 &
sim=$!
for _ in $(seq 100); do [[ -e "$work/ready" ]] && break; sleep 0.05; done

"$mibctl" set MIB_QORBE_INFORM_INTERVAL 600
"$mibctl" set MIB_QORBE_APP_CLIENT_TIMEOUT 4294967295
"$mibctl" set MIB_QORBE_DIAG_CYCLE 3600
"$mibctl" set MIB_QORBE_TRACEROUTE_HOST 127.0.0.2
"$mibctl" set MIB_QORBE_B_LONGITUDE 121.47370
"$mibctl" set MIB_QORBE_B_LATITUDE 31.23040
"$mibctl" set MIB_QORBE_B_LOCATION_OK 1
echo "download tool: $(/bin/axel --help | head -1)"

"$B/agent/qorbe_agent" 2>"$work/agent.log" >"$work/agent.out" &
agent=$!
# Inform0, then both results (and the GetResponse): about half a minute.
# seen METHOD: how many such exchanges the record holds so far (0 while there
# is no record: grep -c prints nothing for a missing file).
seen() { local n; n=$(grep -c "\"method\":\"$1\"" "$work/record" 2>/dev/null) || true; echo "${n:-0}"; }
for _ in $(seq 1200); do
  (($(seen Result) >= 2 && $(seen GetResponse) >= 1)) && break
  sleep 0.1
done
sleep 1
kill -INT "$agent"
wait "$agent" || true
kill -TERM "$sim"
wait "$sim" || true

echo "tasks: success=$("$mibctl" get MIB_QORBE_SUCCESS_TASK) fail=$("$mibctl" get MIB_QORBE_FAIL_TASK);" \
  "results: delivered=$("$mibctl" get MIB_QORBE_SUCCESS_RESULT) failed=$("$mibctl" get MIB_QORBE_FAIL_RESULT)"
echo "download tool processes left: $(pgrep -x axel | wc -l)"
printf '\n   what the servers saw (management, speed test, download):\n'
cut -c1-400 "$work/sim.log"
printf '\n   the agent'"'"'s log (diagnostic cycle, abridged):\n'
grep -E '^(renew|speed:|<parse_curl_speed_request_results>Get|<QORBESpeedAxelThread:|task |result |end of session|reponse get|pDiag->max_sampled|first line:|<traceroute_thread|download )' \
  "$work/agent.log" | cut -c1-200 | head -30
