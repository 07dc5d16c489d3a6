#!/usr/bin/env bash
# Checks that libapp.so holds every subsystem library whole: each function that a library defines for
# others is also defined in libapp.so, also when nothing in the application refers to it.
# Usage: app_library_test.sh libapp.so lib1.a lib2.a ...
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
  done < <(nm -g --defined-only "$archive" 2>/dev/null | awk '$2 == "T" {print $3}' | sort -u | comm -23 - "$exported")
done
exit $missing
