#!/usr/bin/env bash
# omci/up.sh BUILD_DIR: the OMCI side of `./gateway up`, inside the isolation
# runner.  pwrtool brings the PoE controller up, omci_host loads libomci_gos
# and the five vendor plug-ins and runs session.omci as an OLT would, and
# pwrtool shows the controller as the OLT left it.  The loop-detection switch
# runs through vqnt_sh (the driver's stand-in) in a nested runner, so /proc
# is never touched.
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
echo "\$ omci_host -e -l 2 -f session.omci me_pse.so me_pseport.so me_catvconfig.so me_catvalarmthreshold1.so me_loopbackdetection.so"
"$here/../isolate" --bin sh="$B/platform/host/omci/vqnt_sh" --keep /tmp/poe -- \
  "$B/platform/host/omci/omci_host" -e -l 2 -f "$here/session.omci" \
  "$B"/omci_me/me_{pse,pseport,catvconfig,catvalarmthreshold1,loopbackdetection}.so

echo
echo "\$ pwrtool dump"
"$B/tools/pwrtool" dump
