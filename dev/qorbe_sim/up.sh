#!/usr/bin/env bash
# up.sh BUILD_DIR: qorbe_agent meets its management server, inside the
# isolation runner of `./gateway up` (fresh store, private /tmp and network).
# The simulator registers the device; the gateway's other software sets
# location B in the store; the agent informs, registers and then sends its
# periodic informs, with the agent's own clock.
set -euo pipefail
B=$1
mibctl="$B/platform/host/store/mibctl"
work=$(mktemp -d /tmp/qorbe_up.XXXXXX)

"$B/dev/qorbe_sim/qorbe_sim" --record "$work/record" --ready "$work/ready" auto >"$work/sim.log" 2>&1 &
sim=$!
for _ in $(seq 100); do [[ -e "$work/ready" ]] && break; sleep 0.05; done

# A short inform interval for the show; no app-timeout inform (the host's
# uptime is long past the store's default moment).
"$mibctl" set MIB_QORBE_INFORM_INTERVAL 10
"$mibctl" set MIB_QORBE_APP_CLIENT_TIMEOUT 4294967295
# No diagnostic cycle here (diag_up.sh shows one): a cycle longer than the
# epoch never comes due.
"$mibctl" set MIB_QORBE_DIAG_CYCLE 2147483647
echo "server URLs: $("$mibctl" get MIB_QORBE_SERVER_URL) (backup $("$mibctl" get MIB_QORBE_SERVER_BACKUP_URL))"

"$B/agent/qorbe_agent" 2>"$work/agent.log" &
agent=$!
sleep 2
echo "other software stores location B"
"$mibctl" set MIB_QORBE_B_LONGITUDE 121.47370
"$mibctl" set MIB_QORBE_B_LATITUDE 31.23040
"$mibctl" set MIB_QORBE_B_ELEVATION 12
"$mibctl" set MIB_QORBE_B_AREA_CODE 021
"$mibctl" set MIB_QORBE_B_LOCATION_OK 1

# Inform0, then three periodic informs (about a minute).
for _ in $(seq 900); do
  (($(wc -l <"$work/record" 2>/dev/null || echo 0) >= 4)) && break
  sleep 0.1
done
kill -INT "$agent"
status=0
wait "$agent" || status=$?
kill -TERM "$sim"
wait "$sim" || true

echo "agent ended with status $status on SIGINT"
echo "uuid=$("$mibctl" get MIB_QORBE_UUID) regid=$("$mibctl" get MIB_QORBE_REG_ID)" \
  "periodic informs delivered=$("$mibctl" get MIB_QORBE_SUCCESS_INFORM) failed=$("$mibctl" get MIB_QORBE_FAIL_INFORM)"
echo "speed-test URL: $("$mibctl" get MIB_QORBE_SPEED_URL)"
printf '\n   what the management server received:\n'
cut -c1-220 "$work/sim.log"
printf '\n   the agent'"'"'s log (first lines of each exchange):\n'
grep -E '^(uuid|MIB_QORBE|perodic|systemUp|curl_status|OK: regid|1074|renew|Error)' "$work/agent.log" | head -30
