#!/usr/bin/env bash
# Installs what the test suite needs when it is missing, then builds and runs
# the suite in Release (cmake --workflow --preset release).
#
#   tools/run-tests.sh
#
# Debian packages, and what needs them:
#   cmake g++ make                  the build
#   libgtest-dev libgmock-dev       the test suite
#   libbenchmark-dev                the benchmarks in bench/
#   g++-mingw-w64-i686-win32        the Kandrel.dll cross-build check (the
#                                   32-bit toolchain only: no test builds
#                                   for 64-bit Windows)
#   binutils-mingw-w64-i686         its objdump of Kandrel.dll
#   g++-multilib qemu-user          the 32-bit Kandrel stdcall check
#   libxrl-dev pkg-config           matgen, for the material data regeneration check
# Missing ones are installed with apt-get, through sudo when not run as root.
# Without dpkg (not Debian) nothing is installed and the build uses what it
# finds. Builds and tests use every core unless CMAKE_BUILD_PARALLEL_LEVEL or
# CTEST_PARALLEL_LEVEL is set.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev
          g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 g++-multilib qemu-user
          libxrl-dev pkg-config)

missing=()
if command -v dpkg-query >/dev/null 2>&1; then
  for p in "${packages[@]}"; do
    # Only "ii" is installed; a removed package keeps a record ("rc") too.
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
    [[ $status == ii* ]] || missing+=("$p")
  done
else
  echo "run-tests: no dpkg here; installing nothing"
fi

if ((${#missing[@]})); then
  echo "run-tests: installing ${missing[*]}"
  as_root=()
  if ((EUID != 0)); then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "run-tests: not root and no sudo; as root, run: apt-get install ${missing[*]}" >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cores=$(nproc 2>/dev/null || echo 1)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$cores}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$cores}
echo "run-tests: building with $CMAKE_BUILD_PARALLEL_LEVEL jobs, testing with $CTEST_PARALLEL_LEVEL"
exec cmake --workflow --preset release
