#!/usr/bin/env bash
# Whole-run benchmark of Vorlane: 6 MeV electron and photon pencil beams on a
# 30 cm water slab, as 60 layers of 0.5 cm and as one body, with the depth
# dose in 60 bins, and a 6 MeV electron pencil beam on a voxel phantom of
# water with the voxel dose in every voxel (inputs in bench/runs/).
#
#   bench/run-bench.sh [BUILD]        (default build/release)
#
# Prints, per problem:
#   - histories per second of wall-clock time, (L - 1) / (t(L) - t(1)), with
#     t(n) the shortest of BENCH_REPEAT wall-clock times of a run of n
#     histories; subtracting the one-history run removes the initialisation
#     ("noisy" when t(L) <= t(1): the timings are too noisy for a rate);
#   - the program's own figure, "CPU Speed (histories/s)" of the last
#     L-history run (CPU time, initialisation excluded);
#   - instructions per history, (I(N) - I(1)) / (N - 1), with I(n) the
#     instructions that callgrind counts for a whole run of n histories
#     (subtracting the one-history run removes the initialisation and the
#     final report). Instruction counts do not depend on the load of the
#     machine, and as long as the results stay identical they compare two
#     builds history for history.
#
# Settings (environment): BENCH_CG_HISTORIES = N (default 501; about 50 s of
# callgrind per run, two runs per problem), BENCH_HISTORIES = L (default
# 5001), BENCH_REPEAT (default 3), BENCH_JOBS = callgrind runs at a time
# (default 4), BENCH_CPU = a CPU list for taskset to pin the timed runs to
# (default: not pinned), BENCH_PROBLEMS = the problems to run (default all
# five), BENCH_NO_CALLGRIND = 1 to skip the instruction counts.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/release}" 2>/dev/null && pwd) || {
  echo "run-bench: no build folder ${1:-$ROOT/build/release}" >&2
  exit 2
}
VORLANE=$BUILD/driver/vorlane
[[ -x $VORLANE ]] || { echo "run-bench: no program $VORLANE (build first)" >&2; exit 2; }

N=${BENCH_CG_HISTORIES:-501}
L=${BENCH_HISTORIES:-5001}
REPEAT=${BENCH_REPEAT:-3}
JOBS=${BENCH_JOBS:-4}
PROBLEMS=${BENCH_PROBLEMS:-electron-layers electron-slab photon-layers photon-slab voxel-electron}
PIN=()
if [[ -n ${BENCH_CPU:-} ]]; then PIN=(taskset -c "$BENCH_CPU"); fi
if [[ ${BENCH_NO_CALLGRIND:-0} != 1 ]] && ! command -v valgrind >/dev/null; then
  echo "run-bench: valgrind not found (set BENCH_NO_CALLGRIND=1 to skip the instruction counts)" >&2
  exit 2
fi
((N > 1 && L > 1)) || { echo "run-bench: history counts must exceed 1" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/run-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# Prepares the folder $WORK/<problem>-<n>[-<tag>] for a run of n histories and
# prints its path.
prepare() {
  local problem=$1 n=$2 dir=$WORK/$1-$2${3:+-$3}
  mkdir -p "$dir"
  cp "$ROOT"/bench/runs/*.geo "$ROOT"/bench/runs/*.vox "$ROOT/tests/data/materials/water.mat" "$dir/"
  # The first line after the CONFIG header holds the number of histories.
  sed "/^\[SECTION CONFIG/{n;s/^ *[^ ]*/ $n/}" "$ROOT/bench/runs/$problem.in" >"$dir/run.in"
  echo "$dir"
}

# Checks that the run in folder $1 ended normally after $2 histories.
check() {
  local simulated
  simulated=$(sed -n '/^No. of histories simulated:$/{n;s/[ .]//g;p}' "$1/console.txt")
  if [[ $simulated != "$2" ]]; then
    echo "run-bench: the run in $1 did not simulate $2 histories:" >&2
    tail -n 5 "$1/console.txt" >&2
    exit 1
  fi
}

# Runs callgrind on a run of $2 histories of problem $1; writes the
# instruction count to $WORK/<problem>-<n>.ir.
count() {
  local dir status=0
  dir=$(prepare "$1" "$2" cg)
  (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file=callgrind.out \
    "$VORLANE" <run.in >console.txt 2>valgrind.txt) || status=$?
  if [[ $status -ne 0 ]]; then
    echo "run-bench: callgrind run of $1 with $2 histories ended with status $status" >&2
    exit 1
  fi
  check "$dir" "$2"
  sed -n 's/^summary: *//p' "$dir/callgrind.out" >"$WORK/$1-$2.ir"
}

# Wall-clock seconds of a run of $2 histories of problem $1 in folder $3;
# also leaves the console output there.
timed() {
  local start end
  start=$EPOCHREALTIME
  (cd "$3" && "${PIN[@]}" "$VORLANE" <run.in >console.txt 2>/dev/null) || {
    echo "run-bench: run of $1 with $2 histories failed" >&2
    exit 1
  }
  end=$EPOCHREALTIME
  check "$3" "$2"
  echo "$start $end" | awk '{ printf "%.6f\n", $2 - $1 }'
}

# The shortest of REPEAT wall-clock times of a run of $2 histories of $1.
best_time() {
  local dir best='' t i
  dir=$(prepare "$1" "$2" time)
  for ((i = 0; i < REPEAT; i++)); do
    t=$(timed "$1" "$2" "$dir")
    if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

echo "Vorlane whole-run benchmark: $(git -C "$ROOT" describe --always --dirty 2>/dev/null || echo unknown commit), $BUILD"
echo "wall clock: best of $REPEAT runs of 1 and $L histories${PIN:+, pinned to CPU $BENCH_CPU}"

if [[ ${BENCH_NO_CALLGRIND:-0} != 1 ]]; then
  echo "callgrind: runs of 1 and $N histories, $JOBS at a time"
  pids=()
  for problem in $PROBLEMS; do
    for n in 1 "$N"; do
      count "$problem" "$n" &
      pids+=($!)
      if ((${#pids[@]} >= JOBS)); then
        wait "${pids[0]}" || exit 1
        pids=("${pids[@]:1}")
      fi
    done
  done
  for pid in "${pids[@]}"; do wait "$pid" || exit 1; done
fi

rows=()
noisy=0
for problem in $PROBLEMS; do
  t1=$(best_time "$problem" 1)
  tl=$(best_time "$problem" "$L")
  # A run of L histories no longer than the one-history run measures only
  # the noise of the timings: no rate.
  wall=$(awk -v n="$L" -v a="$t1" -v b="$tl" 'BEGIN { if (b > a) printf "%.0f", (n - 1) / (b - a); else printf "noisy" }')
  if [[ $wall == noisy ]]; then noisy=1; fi
  cpu=$(sed -n '/^CPU Speed (histories\/s):$/{n;p}' "$WORK/$problem-$L-time/console.txt" |
    awk '{ printf "%.0f", $1 }')
  if [[ ${BENCH_NO_CALLGRIND:-0} != 1 ]]; then
    i1=$(cat "$WORK/$problem-1.ir")
    iN=$(cat "$WORK/$problem-$N.ir")
    per=$(awk -v a="$i1" -v b="$iN" -v n="$N" 'BEGIN { printf "%.0f", (b - a) / (n - 1) }')
  else
    i1=- iN=- per=-
  fi
  rows+=("$problem $wall $cpu $per $i1 $iN")
done

echo
printf '%-16s %14s %14s %14s %16s %16s\n' problem "hist/s (wall)" "hist/s (CPU)" "instr/history" "instr (1 hist)" "instr ($N hist)"
for row in "${rows[@]}"; do
  # shellcheck disable=SC2086
  printf '%-16s %14s %14s %14s %16s %16s\n' $row
done
if ((noisy)); then
  echo
  echo "noisy: the run of $L histories took no longer than the run of 1 (timings too noisy for a rate; raise BENCH_HISTORIES or BENCH_REPEAT)"
fi
