#!/usr/bin/env bash
# omci/up.sh BUILD_DIR: the OMCI side of `./gateway up`, inside the isolation
# runner.  pwrtool brings the PoE controller up; omci_host loads libomci_gos
# and the seven vendor plug-ins and answers OMCI on a UDP port, and omci_olt
# plays session.olt against it as an OLT would (olt.sh); pwrtool then shows
# the controller as the OLT left it.  The loop-detection switch runs through
# vqnt_sh (the driver's stand-in) in a nested runner, so /proc is never
# touched; the radio tools run as radio_cmd, which prints what a gateway
# would run.  The WAN and SSID plug-ins share this runner's store: a
# "# wait: ITEM VALUE" line of the session holds the OLT back until the
# store shows that a WAN worker has applied its request.
set -euo pipefail
B=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p /tmp/poe
export POE_STATE=/tmp/poe/state

echo "\$ pwrtool init; pwrtool set port 4 status forceon; pwrtool dump"
"$B/tools/pwrtool" init
"$B/tools/pwrtool" set port 4 status forceon
"$B/tools/pwrtool" dump

echo
# The OLT session over the OMCI channel: both ends in one nested runner, so
# they share its loopback.
"$here/../isolate" --bin sh="$B/platform/host/omci/vqnt_sh" --keep /tmp/poe --store "$MIB_STORE" -- \
  env PATH="$B/platform/host/store/radio_bin:$PATH" "$here/olt.sh" "$B"

echo
echo "\$ mibctl chain 354 show 0; mibctl chain 2000 show 0   (what the OLT provisioned, key masked)"
"$B/platform/host/store/mibctl" chain 354 show 0 | grep -E '^(name|pppoe_service|ip_version|ipv6_|lan_dhcp)'
"$B/platform/host/store/mibctl" chain 2000 show 0

echo
echo "\$ pwrtool dump"
"$B/tools/pwrtool" dump
