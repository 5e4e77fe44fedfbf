#!/bin/sh
# The program given a command-line argument (the input file named instead
# of redirected, or an option): it ends at once with status 1 and, after
# the banner, a last line that shows how to run it; an option is not
# offered as the input file. Standard input is empty, so a program that
# read it would end with an input error instead.
#   arguments_test.sh VORLANE
lead='vorlane:ERROR: Vorlane reads its input file from standard input and takes no arguments; run it as: vorlane < '
check() {
  out=$("$1" "$2" </dev/null)
  status=$?
  last=$(printf '%s\n' "$out" | tail -n 1)
  if [ "$status" -ne 1 ]; then
    echo "argument $2: exit status $status, expected 1"
    exit 1
  fi
  if [ "$last" != "$lead$3" ]; then
    printf 'argument %s: last line:\n  %s\nexpected:\n  %s\n' "$2" "$last" "$lead$3"
    exit 1
  fi
}
check "$1" basic.in basic.in
check "$1" --help INPUT
