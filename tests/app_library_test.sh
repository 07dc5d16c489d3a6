#!/usr/bin/env bash
# Checks that app.so holds every subsystem library whole: each visible function that a library defines
# is also defined in app.so, also when nothing in the application refers to it.
# Usage: app_library_test.sh app.so lib1.a lib2.a ...
set -euo pipefail
app=$1
shift
exported=$(mktemp)
trap 'rm -f "$exported"' EXIT
nm -D --defined-only "$app" | awk '{print $NF}' | sort -u >"$exported"
missing=0
for archive in "$@"; do
  while read -r symbol; do
    echo "missing from $(basename "$app"): $symbol ($(basename "$archive"))"
    missing=1
  done < <(readelf -Ws "$archive" |
           awk '$4 == "FUNC" && $5 == "GLOBAL" && $6 == "DEFAULT" && $7 != "UND" {print $8}' |
           sort -u | comm -23 - "$exported")
done
exit $missing
