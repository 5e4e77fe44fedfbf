#!/bin/sh
# matgen's command line: --help prints the usage text on standard output
# and ends with status 0; no arguments, or an argument it cannot use, print
# "matgen: " and the reason, then the same usage text, on standard error,
# write no file and end with status 2.
#   matgen_usage_test.sh MATGEN
matgen=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/matgen-usage-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

"$matgen" --help >help.out 2>help.err
status=$?
if [ "$status" -ne 0 ] || [ -s help.err ] || ! head -n 1 help.out | grep -q '^usage: matgen --out FILE '; then
  echo "--help: exit status $status, expected 0 with the usage text on standard output only"
  exit 1
fi

# Each case: the arguments (one string, split at blanks) and the reason.
fail=0
while IFS='|' read -r args reason; do
  # shellcheck disable=SC2086
  "$matgen" $args >out.txt 2>err.txt
  status=$?
  { echo "matgen: $reason"; cat help.out; } >want.txt
  if [ "$status" -ne 2 ] || [ -s out.txt ] || ! cmp -s want.txt err.txt || [ -e w.mat ]; then
    echo "arguments '$args': exit status $status, expected 2; standard error:"
    cat err.txt
    fail=1
  fi
done <<'CASES'
|no arguments given
stray|unexpected argument stray
--colour red --out w.mat|unknown option --colour
--out w.mat --name Water --density 1.0 --iexc 75.0 --atoms|option --atoms needs a value
--out w.mat --name Water --density 1,0 --iexc 75.0 --atoms 1:2,8:1|--density: not a number: 1,0
--out w.mat --name Water --density 1.0 --iexc 75.0 --atoms 1:2,8|--atoms: expected Z:value in '8'
--out w.mat --name Water --density 1.0 --iexc 75.0|give one of --atoms and --mass
--out w.mat --density 1.0 --iexc 75.0 --atoms 1:2,8:1|missing --name
CASES
exit $fail
