#!/bin/sh
# Regenerates the committed material data files in tests/data/materials with
# matgen (built from tools/matgen; needs xraylib).
#
#   tools/regen-materials.sh [--check] [path/to/matgen]
#
# Without --check the files are rewritten in place. With --check they are
# generated into a temporary folder and compared byte for byte with the
# committed ones; the exit status is 1 when any file differs or is missing.
# The default matgen is build/tools/matgen under the source folder.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
matgen=${1:-$here/build/tools/matgen}
if [ ! -x "$matgen" ]; then
  echo "regen-materials: matgen not found at $matgen" >&2
  exit 2
fi

dest=$here/tests/data/materials
if [ $check -eq 1 ]; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
else
  out=$dest
  mkdir -p "$out"
fi

gen() {
  file=$1
  shift
  "$matgen" --out "$out/$file" "$@"
}

# Mean excitation energies and densities: ICRU Report 37 / NIST ESTAR values.
gen water.mat --name "Water, liquid" --density 1.0 --iexc 75.0 --atoms 1:2,8:1
gen air.mat --name "Air, dry (near sea level)" --density 1.205e-3 --iexc 85.7 \
  --mass 6:0.000124,7:0.755268,8:0.231781,18:0.012827
gen aluminium.mat --name "Aluminium" --density 2.699 --iexc 166.0 --atoms 13:1 --conduction 13:3
gen copper.mat --name "Copper" --density 8.96 --iexc 322.0 --atoms 29:1 --conduction 29:1
gen tungsten.mat --name "Tungsten" --density 19.3 --iexc 727.0 --atoms 74:1 --conduction 74:2
gen lead.mat --name "Lead" --density 11.35 --iexc 823.0 --atoms 82:1 --conduction 82:4

if [ $check -eq 1 ]; then
  status=0
  for f in water.mat air.mat aluminium.mat copper.mat tungsten.mat lead.mat; do
    if ! cmp "$out/$f" "$dest/$f"; then
      echo "regen-materials: $f differs from the committed file" >&2
      status=1
    fi
  done
  # The example ships its own copy of the water file.
  if ! cmp "$dest/water.mat" "$here/examples/basic/water.mat"; then
    echo "regen-materials: examples/basic/water.mat differs from tests/data/materials/water.mat" >&2
    status=1
  fi
  [ $status -eq 0 ] && echo "regen-materials: all material files reproduced"
  exit $status
fi
cp "$dest/water.mat" "$here/examples/basic/water.mat"
