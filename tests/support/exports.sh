#!/bin/sh
# exports.sh LIBRARY EXPECTED: the library's dynamic symbol table defines
# exactly the names listed in EXPECTED, unmangled.
set -eu
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort)
expected=$(sort "$2")
if [ "$actual" != "$expected" ]; then
  echo "exports of $1 differ from $2:"
  diff -u "$2" - <<EOF2 || true
$actual
EOF2
  exit 1
fi
echo "$1 exports exactly $(echo "$expected" | wc -l) names"
