#!/usr/bin/env bash
# up.sh BUILD_DIR: a local gateway session, run inside the isolation runner by
# `./gateway up`.  Today: a fresh store with the development unit's identity,
# the WLAN switched off and on again, and the LOID.
set -euo pipefail
B=$1
mibctl="$B/platform/host/store/mibctl"

step() { printf '\n\033[1m-- %s\033[0m\n' "$*"; }

step "configuration store (fresh, at $MIB_STORE)"
"$mibctl" list
"$mibctl" chains

step "wlanswitch 0: the WLAN goes off"
"$B/tools/wlanswitch" 0
echo "MIB_WLAN_OFF=$("$mibctl" get MIB_WLAN_OFF) applied radios up=$("$mibctl" get HOST_WLAN_APPLIED)"

step "wlanswitch 1: the WLAN comes back on"
"$B/tools/wlanswitch" 1
echo "MIB_WLAN_OFF=$("$mibctl" get MIB_WLAN_OFF) applied radios up=$("$mibctl" get HOST_WLAN_APPLIED)"

step "loidshow"
"$B/tools/loidshow"

step "mw_bridge between the admin process and the TR-069 client"
"$(dirname "$0")/mw_peers/up.sh" "$B"

step "OMCI: pwrtool and an OLT session against the five vendor plug-ins in omci_host"
"$(dirname "$0")/omci/up.sh" "$B"

step "qorbe_agent: location B, Inform0, registration and periodic informs against qorbe_sim"
"$(dirname "$0")/qorbe_sim/up.sh" "$B"

step "qorbe_agent: the phone app hands it location A over TCP 17999; the agent reports it"
"$(dirname "$0")/qorbe_app/up.sh" "$B"

step "qorbe_agent: a diagnostic cycle (speed test with dltool as /bin/axel, traceroute, result posts)"
"$(dirname "$0")/qorbe_sim/diag_up.sh" "$B"
