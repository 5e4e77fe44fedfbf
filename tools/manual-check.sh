#!/usr/bin/env bash
# Runs what the manual in docs/ gives, as it gives it: the blocks marked
# "<!-- manual-check: NAME -->" are taken out of the Markdown files into a
# temporary folder and run there with the programs of a build.
#
#   tools/manual-check.sh [BUILD]      (default: build/release)
#
#  1. the small input field.in on its geometry box.geo (docs/input.md,
#     docs/files-read.md): it ends normally and writes its 3-D dose file,
#     whose bins are the ones the input asks for;
#  2. the depth-dose and profile lines and the conversion to Gy
#     (docs/results.md) on that file, and the gnuplot script when gnuplot
#     is installed;
#  3. the seeds of docs/parallel.md from Python and from C, which must
#     agree; tools/combine-dose.sh, which must give back a single report's
#     bins unchanged; and the example split in four with the combination, compared
#     with the example run as shipped: the combined dose must agree with it
#     within the uncertainties (chi-square per bin below 2, no bin more
#     than 4 standard deviations apart), over the same histories.
#
# Writes only into its temporary folder (KEEP=1 keeps it, for a look at a
# failure). Exit status 0 when every check passes, 1 on a failure, 77 when
# python3 or a C compiler is missing or VORLANE_SANITIZED is set (a
# sanitizer build; the check is then skipped).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/release}
BUILD=$(cd "$BUILD" 2>/dev/null && pwd) || { echo "manual-check: no build folder ${1:-}" >&2; exit 1; }
VORLANE=$BUILD/driver/vorlane
LIBKANDREL=$BUILD/skipahead/libkandrel.so
for f in "$VORLANE" "$LIBKANDREL"; do
  [[ -e $f ]] || { echo "manual-check: $f is missing (build first)" >&2; exit 1; }
done
if [[ -n ${VORLANE_SANITIZED:-} ]]; then
  echo "manual-check: skipped in a sanitizer build: python3's ctypes cannot load the sanitized" \
    "libkandrel.so without the sanitizer runtime preloaded, and the manual's runs would take" \
    "minutes; the Release build runs this check"
  exit 77
fi
CC=${CC:-cc}
command -v python3 >/dev/null || { echo "manual-check: python3 is missing: skipped"; exit 77; }
command -v "$CC" >/dev/null || { echo "manual-check: no C compiler ($CC): skipped"; exit 77; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/manual-check.XXXXXX")
trap '[[ -n ${KEEP:-} ]] || rm -rf "$WORK"' EXIT

fail() {
  echo "manual-check: FAILED: $*" >&2
  exit 1
}

# The block marked NAME in docs/*.md, written to FILE: the lines of the
# fenced block that follows the marker.
extract() {
  local name=$1 file=$2
  awk -v name="$name" '
    $0 == "<!-- manual-check: " name " -->" { armed = 1; next }
    armed && /^```/ { if (inside) exit; inside = 1; next }
    inside { print; found = 1 }
    END { exit found ? 0 : 1 }' "$ROOT"/docs/*.md >"$file" || fail "no block $name in docs/"
}

# Runs vorlane in folder $1 on input $2; its console goes to console.txt.
run_vorlane() {
  (cd "$1" && "$VORLANE" <"$2" >console.txt 2>&1) || {
    tail -n 20 "$1/console.txt" >&2
    fail "vorlane < $2 in $1 ended with an error"
  }
}

# The data lines of a report (neither comments nor blank).
data_lines() { grep -v '^#' "$1" | grep -c '[0-9]' || true; }

# ---- 1. The small input ------------------------------------------------------
small=$WORK/small
mkdir "$small"
extract field.in "$small/field.in"
extract box.geo "$small/box.geo"
cp "$ROOT/tests/data/materials/water.mat" "$small/"
run_vorlane "$small" field.in
dose3d=$small/tallySpatialDoseDistrib-3D.dat
[[ -f $dose3d && -f $small/init.out && -f $small/geomin.out ]] || fail "the small input did not write its files"
grep -q '^ *40000\.$' <(grep -A1 'No. of histories simulated' "$dose3d" | tail -n 1 | tr -d '#') ||
  fail "the small input did not simulate its 40000 histories"
[[ $(data_lines "$dose3d") -eq $((19 * 1 * 25)) ]] || fail "the 3-D file does not hold 19 x 1 x 25 bins"
echo "manual-check: the small input ran: $(data_lines "$dose3d") bins"

# ---- 2. Depth dose, profile, Gy, plot ------------------------------------------
extract results.sh "$small/results.sh"
(cd "$small" && bash ./results.sh) || fail "the depth-dose and profile lines failed"
for f in depth.txt profile.txt depth-gy.txt; do [[ -s $small/$f ]] || fail "$f not written"; done
[[ $(wc -l <"$small/depth.txt") -eq 25 ]] || fail "depth.txt does not hold the 25 depths"
[[ $(wc -l <"$small/profile.txt") -eq 19 ]] || fail "profile.txt does not hold the 19 positions"
# The depth dose of 6 MeV electrons: its maximum at 1 to 2 cm, less than a
# tenth of it beyond 3.2 cm; the profile flat in the field (|x| <= 3 cm,
# within 20 % of its centre) and below a quarter of it outside (|x| >= 7).
awk '{ if ($2 > max) { max = $2; at = $1 } v[$1] = $2 }
     END { if (at < 1 || at > 2) exit 1
           for (z in v) if (z + 0 > 3.2 && v[z] > 0.1 * max) exit 1 }' "$small/depth.txt" ||
  fail "depth.txt is not the depth dose of the 6 MeV beam"
awk '{ x = $1 < 0 ? -$1 : $1; v[NR] = $2; a[NR] = x; if (x == 0) c = $2 }
     END { for (i = 1; i <= NR; i++) {
             if (a[i] <= 3 && (v[i] < 0.8 * c || v[i] > 1.2 * c)) exit 1
             if (a[i] >= 7 && v[i] > 0.25 * c) exit 1 } }' "$small/profile.txt" ||
  fail "profile.txt is not the lateral profile of the 10 cm field"
if command -v gnuplot >/dev/null; then
  extract depth.gp "$small/depth.gp"
  (cd "$small" && gnuplot -e 'set terminal dumb' depth.gp >plot.txt 2>&1) || fail "the gnuplot script failed"
  echo "manual-check: depth dose, profile, Gy and the plot done"
else
  echo "manual-check: depth dose, profile and Gy done (no gnuplot: the plot was not tried)"
fi

# ---- 3. Seeds, the split in four and the combination ------------------------
par=$WORK/parallel
mkdir "$par"
extract skip.py "$par/skip.py"
extract skip.c "$par/skip.c"
"$CC" -o "$par/skip" "$par/skip.c" -I"$ROOT/skipahead" -L"$BUILD/skipahead" -lkandrel ||
  fail "skip.c does not build against kandrel.h and libkandrel.so"
for k in 0 1 2 3 4; do
  py=$(python3 "$par/skip.py" "$LIBKANDREL" 12345 54321 $k)
  c=$(LD_LIBRARY_PATH=$BUILD/skipahead "$par/skip" 12345 54321 $k)
  [[ $py == "$c" ]] || fail "skip.py and skip.c disagree for K = $k: $py and $c"
  echo "manual-check: K = $k: seeds $py"
done

extract split.sh "$par/split.sh"
extract compare.sh "$par/compare.sh"
mkdir -p "$par/bin"
ln -s "$VORLANE" "$par/bin/vorlane"
(cd "$par" && SRC=$ROOT KANDREL=$LIBKANDREL PATH="$par/bin:$PATH" bash -e ./split.sh) || fail "the split failed"
for k in 1 2 3 4; do
  grep -q "No. of histories simulated" "$par/run$k/console.txt" || fail "run$k did not end normally"
done
# The four runs are different runs, not one run four times.
cmp -s "$par/run1/tallySpatialDoseDistrib-1D.dat" "$par/run2/tallySpatialDoseDistrib-1D.dat" &&
  fail "run1 and run2 wrote the same report"
# A report combined alone is itself: same bins, doses and uncertainties.
cmp -s <(awk 'NF && !/^#/' "$par/run1/tallySpatialDoseDistrib-1D.dat") \
  <("$ROOT/tools/combine-dose.sh" "$par/run1/tallySpatialDoseDistrib-1D.dat" | awk 'NF && !/^#/') ||
  fail "tools/combine-dose.sh changes the data lines of a single report"
out=$(cd "$par" && SRC=$ROOT PATH="$par/bin:$PATH" bash -e ./compare.sh) || fail "the comparison failed"
echo "manual-check: $out"
grep -A1 'No. of histories simulated' "$par/combined-1D.dat" | tail -n 1 | grep -q ' 100000\.$' ||
  fail "the combined report does not count 100000 histories"
read -r bins all chi2 zmax < <(awk '{ print $2, $4, $12, $15 }' <<<"$out" | tr -d ',')
[[ $all -eq 40 && $bins -ge 25 ]] || fail "the comparison covered $bins of $all bins, not at least 25 of 40"
awk -v c="$chi2" -v z="$zmax" 'BEGIN { exit !(c < 2 && z < 4) }' ||
  fail "the combined dose and the single run differ beyond their uncertainties: $out"
echo "manual-check: all passed"
