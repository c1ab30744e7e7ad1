#!/usr/bin/env bash
# up.sh BUILD_DIR: the installer's phone app hands qorbe_agent its location A
# over TCP 17999, inside the isolation runner of `./gateway up`; the agent
# stores it and reports it to qorbe_sim in an Inform0.
set -euo pipefail
B=$1
mibctl="$B/platform/host/store/mibctl"
app="$B/dev/qorbe_app/qorbe_app"
work=$(mktemp -d /tmp/qorbe_app_up.XXXXXX)

"$B/dev/qorbe_sim/qorbe_sim" --record "$work/record" --ready "$work/ready" auto >"$work/sim.log" 2>&1 &
sim=$!
for _ in $(seq 100); do [[ -e "$work/ready" ]] && break; sleep 0.05; done

"$mibctl" set MIB_QORBE_A_LOCATION_OK 0
"$mibctl" set MIB_QORBE_B_LOCATION_OK 0
"$mibctl" set MIB_QORBE_REG_ID ""
"$mibctl" set MIB_QORBE_APP_CLIENT_TIMEOUT 4294967295

"$B/agent/qorbe_agent" 2>"$work/agent.log" &
agent=$!
for _ in $(seq 100); do grep -q "Listening on port 17999" "$work/agent.log" && break; sleep 0.05; done

echo "phone app: SetLocationInfo, sent in pieces of 16 bytes"
"$app" --id 41 --split 16 Longitude:=116.397128 Latitude:=39.916527 Elevation:=52 \
  HorizontalError:=5 AltitudeError:=8 AreaCode=010 TimeStamp:=1700000000 GISDigest=5d41402abc4b2a76
echo "phone app: the same again, now that the location is set"
"$app" --id 42 Longitude:=1.5 Latitude:=2.5 Elevation:=1 HorizontalError:=1
echo "phone app: a frame over 2048 bytes (the server closes without a reply)"
printf '\0\0\7\375' | "$app" --frame || true
echo "store: lon=$("$mibctl" get MIB_QORBE_A_LONGITUDE) lat=$("$mibctl" get MIB_QORBE_A_LATITUDE)" \
  "elev=$("$mibctl" get MIB_QORBE_A_ELEVATION) area=$("$mibctl" get MIB_QORBE_A_AREA_CODE)" \
  "ok=$("$mibctl" get MIB_QORBE_A_LOCATION_OK)"

# The main loop looks at the flag once a pass (about 11 s while no location was set).
for _ in $(seq 300); do
  [[ -s "$work/record" ]] && break
  sleep 0.1
done
kill -INT "$agent"
wait "$agent" || true
kill -TERM "$sim"
wait "$sim" || true

printf '\n   what the management server received:\n'
grep -E '^[0-9:.]+ #|-> ' "$work/sim.log" | cut -c1-160
printf '   ... its location part: '
grep -o '"Long[^}]*' "$work/record" | head -1
printf '\n   the agent'"'"'s log (location server and the inform):\n'
grep -E '^(Server:|need recv|exceed| name=|set location|MIB_QORBE_A|OK: regid)' "$work/agent.log" | head -30
