#!/bin/sh
# An output that the input names as the input file itself, read on standard
# input (the dump file named like it, however spelt): the run stops at the
# end of its initialisation with a message naming it, and the input file is
# kept byte for byte.
#   stdin_output_test.sh VORLANE EXAMPLE_DIR MATERIALS_DIR
# EXAMPLE_DIR holds the example's input and geometry as the repository ships
# them (the tests' copies), MATERIALS_DIR its material water.mat.
vorlane=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
example=$(cd "$2" && pwd)
materials=$(cd "$3" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-stdin-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cp "$example/basic.in" "$example/basic.geo" "$materials/water.mat" "$work/" || exit 1
cd "$work" || exit 1
for name in basic.in ./basic.in; do
  # The CONFIG section's dump line: "-" (none) becomes the input's own name.
  sed "12s|^ -  *| $name |" "$example/basic.in" >basic.in
  cp basic.in input.copy
  out=$("$vorlane" <basic.in)
  status=$?
  last=$(printf '%s\n' "$out" | tail -n 1)
  want="init:ERROR: the dump file $name (CONFIG section) is the input file, read on standard input; name another file for the output."
  if [ "$status" -ne 1 ]; then
    echo "dump $name: exit status $status, expected 1"
    exit 1
  fi
  if [ "$last" != "$want" ]; then
    printf 'dump %s: last line:\n  %s\nexpected:\n  %s\n' "$name" "$last" "$want"
    exit 1
  fi
  if ! cmp -s basic.in input.copy; then
    echo "dump $name: the input file was changed"
    exit 1
  fi
done
