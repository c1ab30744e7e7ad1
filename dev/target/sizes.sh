#!/usr/bin/env bash
# sizes.sh BUILD: the stripped size of every program and shared library of a
# target build tree (tests left out), what ships on the gateway first, then the
# host stand-ins of the platform and the developer tools.  Beside the file
# size, the bytes of code and data the file carries (text + data), and for
# what ships its size goal on the target (goal()), marked "over" when missed.
set -euo pipefail

build=$(cd "${1:?usage: sizes.sh BUILD}" && pwd)
strip=${STRIP:-mips-linux-gnu-strip}
size=${SIZE:-mips-linux-gnu-size}
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT

elf() { [[ $(head -c 4 "$1" 2>/dev/null | od -An -c | tr -d ' ') == '177ELF' ]]; }

rows() {
  (cd "$build" && find . \( -path ./tests -o -path ./bench -o -path ./fuzz -o -name CMakeFiles \) -prune \
    -o -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -print | sed 's|^\./||' | sort) |
    while read -r file; do
      elf "$build/$file" || continue
      "$strip" -o "$tmp" "$build/$file" 2>/dev/null || continue
      local kind=program
      [[ $file == *.so || $file == *.so.* ]] && kind=library
      local where=ships
      [[ $file == platform/* || $file == dev/* ]] && where=host
      local content
      content=$("$size" "$tmp" | awk 'NR == 2 {print $1 + $2}')
      printf '%s %s %s %s %s\n' "$where" "$kind" "$(stat -c %s "$tmp")" "$content" "$file"
    done
}

# goal FILE: the most bytes FILE may take, stripped, on the target; nothing
# when it has no goal.
goal() {
  case $(basename "$1") in
    qorbe_agent) echo $((115 * 1024)) ;;
    libomci_gos.so*) echo $((20 * 1024)) ;;
    me_*.so) echo $((14 * 1024)) ;;
    mw_bridge) echo $((18 * 1024)) ;;
    pwrtool | wlanswitch | loidshow) echo $((8 * 1024)) ;;
  esac
}

human() { numfmt --to=iec-i --suffix=B --format='%.1f' "$1"; }

table() { # table WHERE TITLE
  local where=$1 title=$2 total=0 contents=0 n=0 w kind bytes content file
  printf '%s\n' "$title"
  printf '  %-46s %-8s %10s %12s %14s\n' "file" "kind" "stripped" "text+data" "goal"
  while read -r w kind bytes content file; do
    [[ $w == "$where" ]] || continue
    local most verdict=""
    most=$(goal "$file")
    if [[ -n $most ]]; then
      verdict="<= $(human "$most")"
      ((bytes <= most)) || verdict+=" over"
    fi
    printf '  %-46s %-8s %10s %12s %14s\n' "$file" "$kind" "$(human "$bytes")" "$(human "$content")" "$verdict"
    total=$((total + bytes))
    contents=$((contents + content))
    n=$((n + 1))
  done <"$build/.sizes"
  printf '  %-46s %-8s %10s %12s\n' "total ($n files)" "" "$(human "$total")" "$(human "$contents")"
}

rows >"$build/.sizes"
table ships "Target binaries and libraries (mips, big-endian, 32-bit), stripped:"
table host "Host stand-ins and developer tools, built for the target, stripped:"
