#!/usr/bin/env bash
# omci/up.sh BUILD_DIR: the OMCI side of `./gateway up`, inside the isolation
# runner.  pwrtool brings the PoE controller up, omci_host loads libomci_gos
# and the five vendor plug-ins and runs session.omci as an OLT would, and
# pwrtool shows the controller as the OLT left it.  The loop-detection switch
# runs through vqnt_sh (the driver's stand-in) in a nested runner, so /proc
# is never touched; the radio tools run as radio_cmd, which prints what a
# gateway would run.  The WAN and SSID plug-ins share this runner's store:
# a "# wait: ITEM VALUE" line of the session holds the OLT back until the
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

# The session line by line; "# wait: ITEM VALUE" waits (10 s at most) for the store.
feed() {
  local line item value
  while IFS= read -r line; do
    if [[ "$line" == "# wait: "* ]]; then
      read -r item value <<<"${line#\# wait: }"
      for _ in $(seq 1000); do
        [[ "$("$B/platform/host/store/mibctl" get "$item")" == "$value" ]] && break
        sleep 0.01
      done
    else
      printf '%s\n' "$line"
    fi
  done <"$here/session.omci"
}

echo
echo "\$ omci_host -e -l 2 me_pse.so me_pseport.so me_catvconfig.so me_catvalarmthreshold1.so me_loopbackdetection.so me_wanconfigdata2.so me_wifissidconfdata.so < session.omci"
feed | "$here/../isolate" --bin sh="$B/platform/host/omci/vqnt_sh" --keep /tmp/poe --store "$MIB_STORE" -- \
  env PATH="$B/platform/host/store/radio_bin:$PATH" "$B/platform/host/omci/omci_host" -e -l 2 \
  "$B"/omci_me/me_{pse,pseport,catvconfig,catvalarmthreshold1,loopbackdetection,wanconfigdata2,wifissidconfdata}.so

echo
echo "\$ mibctl chain 354 show 0; mibctl chain 2000 show 0   (what the OLT provisioned, key masked)"
"$B/platform/host/store/mibctl" chain 354 show 0 | grep -E '^(name|pppoe_service|ip_version|ipv6_|lan_dhcp)'
"$B/platform/host/store/mibctl" chain 2000 show 0

echo
echo "\$ pwrtool dump"
"$B/tools/pwrtool" dump
