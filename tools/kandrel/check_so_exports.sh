#!/bin/sh
# Checks that the native libkandrel.so defines exactly one dynamic symbol,
# the C function seed; everything else stays hidden.
# Usage: check_so_exports.sh <path of libkandrel.so>
set -u
lib=$1
if ! command -v nm >/dev/null 2>&1; then
  echo "skipped: nm not found"
  exit 77
fi
# Code and data symbols defined by the library itself (not undefined ones).
defined=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtDdBbRrWwVvi]$/ { print $3 }' | sort)
if [ "$defined" = "seed" ]; then
  echo "ok: $lib exports only seed"
  exit 0
fi
echo "FAIL: $lib exports:"
printf '%s\n' "$defined"
exit 1
