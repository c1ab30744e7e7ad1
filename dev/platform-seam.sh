#!/usr/bin/env bash
# platform-seam.sh BUILD PREFIX: the deliverables in BUILD, built with
# GW_PLATFORM=external against the platform installed in PREFIX, take every
# platform library from PREFIX, export exactly their lists, and run against it.
# Needs root (the runs go through dev/isolate).
set -euo pipefail
build=$(readlink -f "$1")
prefix=$(readlink -f "$2")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fail() {
  echo "platform seam: $*" >&2
  exit 1
}

shopt -s nullglob
plugins=("$build"/omci_me/me_*.so)
((${#plugins[@]} == 7)) || fail "expected the seven plug-ins, found ${#plugins[@]}"
deliverables=("$build"/agent/qorbe_agent "$build"/mw_bridge/mw_bridge "$build"/tools/pwrtool
  "$build"/tools/wlanswitch "$build"/tools/loidshow "$build"/dltool/dltool
  "$build"/omci_gos/libomci_gos.so.0 "${plugins[@]}")

# Where each deliverable's platform libraries come from, as the loader sees it.
for f in "${deliverables[@]}"; do
  [[ -e "$f" ]] || fail "${f#"$build"/} was not built"
  while read -r lib path; do
    case "$lib" in
      libmib.so* | libpoe.so* | libomci_mib.so* | libhost_journal.so*)
        [[ "$path" == "$prefix"/* ]] || fail "${f#"$build"/} takes $lib from $path, not from $prefix"
        ;;
    esac
  done < <(env -u LD_LIBRARY_PATH ldd "$f" | awk '$2 == "=>" {print $1, $3}')
done

# The libraries and plug-ins export exactly their lists.
"$here/tests/support/exports.sh" "$build/omci_gos/libomci_gos.so.0" "$here/omci_gos/libomci_gos.exports" >/dev/null
for p in "${plugins[@]}"; do
  name=$(basename "$p" .so)
  "$here/tests/support/exports.sh" "$p" "$here/omci_me/$name.exports" >/dev/null
done

# They run against the installed platform: the store's LOID through loidshow,
# the PoE controller through pwrtool, the seven plug-ins in the installed
# OMCI daemon stand-in.
"$here/dev/isolate" -- env -u LD_LIBRARY_PATH bash -euo pipefail -c '
  build=$1 prefix=$2
  "$prefix/bin/mibctl" set MIB_PON_LOID seam-check
  [[ $("$build/tools/loidshow") == "LOID1=seam-check" ]]
  "$build/tools/pwrtool" init >/dev/null
  "$build/tools/pwrtool" dump >/dev/null
  out=$(printf "tables\n" | "$prefix/bin/omci_host" -g "$build/omci_gos/libomci_gos.so.0" "${@:3}")
  for table in PSE CatvConfig; do
    grep -q "$table" <<<"$out" || { echo "omci_host: no $table table in: $out" >&2; exit 1; }
  done
' seam "$build" "$prefix" "${plugins[@]}" || fail "a deliverable did not run against $prefix"
echo "platform seam: ${#deliverables[@]} deliverables built and run against $prefix"
