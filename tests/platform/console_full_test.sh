#!/bin/sh
# Both programs with standard output on a full disk (/dev/full: every write
# fails with ENOSPC). Vorlane on the example (fewer histories) runs to its
# end and writes its files as with a console that works (the same doses),
# tells "Output error: cannot write standard output: No space left on
# device" on standard error, and ends with status 1. VorlaneLinac, stopped
# by an empty dialogue, tells the same line and then its stop's line, lost
# on standard output, on standard error, and ends with status 1.
#   console_full_test.sh VORLANE VORLANELINAC EXAMPLE_DIR MATERIALS_DIR
# EXAMPLE_DIR holds the example's input and geometry as the repository
# ships them, MATERIALS_DIR its material water.mat. Exit status 77 (skipped)
# where the system has no /dev/full.
if [ ! -c /dev/full ] || [ ! -w /dev/full ]; then
  echo "skipped: this system has no writable /dev/full to fail the console on"
  exit 77
fi
vorlane=$1
linac=$2
example=$(cd "$3" && pwd)
materials=$(cd "$4" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-console-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
lost='Output error: cannot write standard output: No space left on device'

fail() {
  echo "$*"
  exit 1
}

# One run of the example in folder $1 with standard output $2.
example_run() {
  mkdir "$work/$1" && cd "$work/$1" || exit 1
  cp "$example/basic.geo" "$materials/water.mat" . || exit 1
  sed '6s/^ *[0-9][0-9]*/ 2000/' "$example/basic.in" >basic.in || exit 1
  "$vorlane" <basic.in >"$2" 2>stderr.txt
  echo $?
}

status=$(example_run console console.txt)
[ "$status" -eq 0 ] || fail "vorlane, console in a file: exit status $status, expected 0"
status=$(example_run full /dev/full)
[ "$status" -eq 1 ] || fail "vorlane, console on /dev/full: exit status $status, expected 1"
[ "$(cat "$work/full/stderr.txt")" = "$lost" ] ||
  fail "vorlane, console on /dev/full: standard error holds:
$(cat "$work/full/stderr.txt")"
cd "$work" || exit 1
for f in geomin.out init.out tallySpatialDoseDistrib-1D.dat; do
  [ -s "full/$f" ] || fail "vorlane, console on /dev/full: $f not written"
done
grep -v '^#' console/tallySpatialDoseDistrib-1D.dat >console.dose
grep -v '^#' full/tallySpatialDoseDistrib-1D.dat >full.dose
[ -s console.dose ] && cmp -s console.dose full.dose ||
  fail "vorlane, console on /dev/full: the doses differ from the run with its console in a file"

mkdir "$work/linac" && cd "$work/linac" || exit 1
"$linac" </dev/null >console.txt 2>stderr.txt
status=$?
[ "$status" -eq 1 ] || fail "vorlanelinac, empty dialogue: exit status $status, expected 1"
last=$(tail -n 1 console.txt)
"$linac" </dev/null >/dev/full 2>stderr.txt
status=$?
[ "$status" -eq 1 ] || fail "vorlanelinac, console on /dev/full: exit status $status, expected 1"
[ "$(cat stderr.txt)" = "$lost
$last" ] || fail "vorlanelinac, console on /dev/full: standard error holds:
$(cat stderr.txt)
expected:
$lost
$last"
exit 0
