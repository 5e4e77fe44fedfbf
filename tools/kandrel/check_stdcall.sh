#!/bin/sh
# Builds the same sources as a 32-bit x86 ELF shared library (-m32) and the
# stdcall harness linked against it, and runs the harness under qemu-i386
# (or natively when the host runs i386 programs). The harness pushes the five
# arguments, calls seed, checks that the stack pointer is restored and that
# the results are right.
# Usage: check_stdcall.sh <source root> <work folder>
# Exit 0 pass, 1 fail, 77 skipped (toolchain or i386 runner absent).
set -u
src=$1
work=$2
cxx=${CXX32:-g++}
cc=${CC32:-gcc}
mkdir -p "$work" || exit 1

# Can this machine build 32-bit programs at all (g++-multilib)?
printf 'int main(void) { return 0; }\n' >"$work/probe.c"
if ! "$cc" -m32 -o "$work/probe" "$work/probe.c" >/dev/null 2>&1; then
  echo "skipped: $cc -m32 cannot build 32-bit programs (install g++-multilib)"
  exit 77
fi

qemu=${QEMU_I386:-qemu-i386}
if command -v "$qemu" >/dev/null 2>&1; then
  runner=$qemu
elif "$work/probe" >/dev/null 2>&1; then
  runner=
else
  echo "skipped: $qemu not found and this host cannot run i386 programs (install qemu-user)"
  exit 77
fi

lib=$work/libkandrel.so
"$cxx" -m32 -std=c++20 -O2 -Wall -Wextra -Werror -ffp-contract=off -fPIC -fvisibility=hidden \
  -shared -I"$src" -o "$lib" "$src/skipahead/seed.cpp" "$src/skipahead/kandrel.cpp" \
  || { echo "FAIL: -m32 build of libkandrel.so"; exit 1; }
"$cc" -m32 -std=c11 -O2 -Wall -Wextra -Werror -fno-pic -no-pie -I"$src" \
  -o "$work/stdcall_harness" "$src/tests/skipahead/stdcall_harness.c" \
  -L"$work" -lkandrel -Wl,-rpath,"$work" \
  || { echo "FAIL: -m32 build of the harness"; exit 1; }

echo "running the harness with ${runner:-the host}"
$runner "$work/stdcall_harness"
