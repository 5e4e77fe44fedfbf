#!/bin/sh
# The install rule: `cmake --install BUILD --prefix DIR` into a fresh
# temporary prefix puts exactly vorlane and vorlanelinac in bin/,
# libkandrel.so in lib/ and kandrel.h in include/; the installed programs
# run from the PATH, and a C program built against the installed header and
# library calls seed.
#
#   check_install.sh CMAKE BUILD CC [CFLAGS...]
set -eu
cmake=$1
build=$2
cc=$3
shift 3

prefix=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

fail() {
  echo "check_install: $*" >&2
  exit 1
}

"$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || {
  cat "$prefix.log" >&2
  rm -f "$prefix.log"
  fail "cmake --install failed"
}
rm -f "$prefix.log"

installed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
expected="bin/vorlane bin/vorlanelinac include/kandrel.h lib/libkandrel.so "
[ "$installed" = "$expected" ] || fail "installed: $installed; expected: $expected"
[ -x "$prefix/bin/vorlane" ] && [ -x "$prefix/bin/vorlanelinac" ] || fail "the programs are not executable"

# Both programs by bare name, as the README's linac line calls them.
out=$(cd "$prefix" && PATH="$prefix/bin:$PATH" vorlane input.in 2>&1) && fail "vorlane with an argument ended with status 0"
case $out in
  *"run it as: vorlane < input.in"*) ;;
  *) fail "vorlane from the PATH did not give its usage line: $out" ;;
esac
out=$(cd "$prefix" && printf 'MODEL  XXXX\n' | PATH="$prefix/bin:$PATH" vorlanelinac 2>&1) && fail "vorlanelinac with an unknown model ended with status 0"
case $out in
  *"Welcome to VORLANELINAC"*) ;;
  *) fail "vorlanelinac from the PATH did not start: $out" ;;
esac

# seed with mode 0 and n = 2 from state 1: 40014^2 = 1601120196, below the
# modulus 2147483563.
cat >"$prefix/use_seed.c" <<'C'
#include <stdio.h>
#include <kandrel.h>
int main(void) {
  int32_t x = 1;
  seed(40014, 2147483563, 0, 2, &x);
  printf("%ld\n", (long)x);
  return 0;
}
C
"$cc" "$@" -I"$prefix/include" -o "$prefix/use_seed" "$prefix/use_seed.c" -L"$prefix/lib" -lkandrel ||
  fail "a C program does not build against the installed kandrel.h and libkandrel.so"
value=$(LD_LIBRARY_PATH="$prefix/lib" "$prefix/use_seed") || fail "the C program against the installed library failed"
[ "$value" = 1601120196 ] || fail "seed(40014, 2147483563, 0, 2, 1) gave $value, not 1601120196"
echo "check_install: bin/vorlane, bin/vorlanelinac, lib/libkandrel.so and include/kandrel.h installed and working"
