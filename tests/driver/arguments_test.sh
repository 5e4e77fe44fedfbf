#!/bin/sh
# The program given a command-line argument (the input file named instead
# of redirected): it ends at once with status 1 and, after the banner, a
# last line that shows how to run it. Standard input is empty, so a program
# that read it would end with an input error instead.
#   arguments_test.sh VORLANE
out=$("$1" basic.in </dev/null)
status=$?
last=$(printf '%s\n' "$out" | tail -n 1)
want='vorlane:ERROR: Vorlane reads its input file from standard input and takes no arguments; run it as: vorlane < basic.in'
if [ "$status" -ne 1 ]; then
  echo "exit status $status, expected 1"
  exit 1
fi
if [ "$last" != "$want" ]; then
  printf 'last line:\n  %s\nexpected:\n  %s\n' "$last" "$want"
  exit 1
fi
