#!/usr/bin/env bash
# Reference runs: a fixed set of Vorlane runs whose console output and output
# files must not change by a single byte when the code is restructured or made
# faster.
#
#   tools/reference-runs.sh record DIR [BUILD]
#       runs every reference run with the programs of BUILD (default
#       build/release) and stores, per run, its console output (console.txt,
#       and stderr.txt when it is not empty) and every file the run wrote or
#       changed in its working folder, in DIR/<run>/, masked as compare
#       masks them (times and dates; material data files left out), so
#       that a set can be committed. DIR must be new or empty;
#       every program and input is checked before the first run, and the set
#       is stored in DIR only once every run has ended normally, so a failed
#       record leaves DIR as it was.
#   tools/reference-runs.sh compare DIR [BUILD]
#       runs them again in a temporary folder and compares with DIR byte for
#       byte, elapsed times and dates masked (see MASK_SED); prints a unified
#       diff of the first differing file and the names of the others, and exits
#       with status 1 on any difference.
#
# Each run works in its own copy of its input folder, without the files git
# ignores there (outputs of a run made in the folder); the material data files
# the input names are copied from tests/data/materials/ unless the folder holds
# its own. Every run ends normally (status 0); record refuses a run that does
# not. The inputs use fixed numbers of histories, so the runs are
# deterministic, and updates by history count, so that intermediate reports and
# dumps are written as well.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
MATERIALS=$ROOT/tests/data/materials

# The runs, in the order in which they are made. Fields, separated by "|":
#   name | program | folder (relative to the repository) | input file (on
#   standard input) | files taken from the output of an earlier run, as
#   run:file, separated by blanks
RUNS=(
  # the shipped example as it stands: 6 MeV electrons, 1D depth dose
  "basic|vorlane|examples/basic|basic.in|"
  # 6 MeV polarised photons on a layered slab, 2D spatial dose, seeds file
  "photon|vorlane|tools/reference/photon|run.in|"
  # voxel phantom in a quadric box, voxel dose tally and 3D spatial dose
  "voxel|vorlane|tools/reference/voxel|run.in|"
  # splitting-roulette, interaction forcing, splitting, russian roulette at once
  "vr|vorlane|tools/reference/vr|run.in|"
  # phase-space-file tally, text and IAEA formats
  "psf-tally-text|vorlane|tools/reference/psf-tally|text.in|"
  "psf-tally-iaea|vorlane|tools/reference/psf-tally|iaea.in|"
  # phase-space-file source reading those files back
  "psf-source-text|vorlane|tools/reference/psf-source|text.in|psf-tally-text:target.psf"
  "psf-source-iaea|vorlane|tools/reference/psf-source|iaea.in|psf-tally-iaea:target.IAEAheader psf-tally-iaea:target.IAEAphsp"
  # the text phase-space file as the source on a voxel phantom, its
  # particles starting on the phantom's face
  "psf-voxel|vorlane|tools/reference/psf-voxel|run.in|psf-tally-text:target.psf"
  # a run with a dump, then a restart from that dump carried further
  "restart-first|vorlane|tools/reference/restart|first.in|"
  "restart-second|vorlane|tools/reference/restart|second.in|restart-first:first.dump"
  # a hand-written geometry with modules, an included file, a clone and a
  # vacuum body, under electrons and under positrons
  "geometry-electron|vorlane|tools/reference/geometry|electron.in|"
  "geometry-positron|vorlane|tools/reference/geometry|positron.in|"
  # splitting: simple, xy and restricted azimuthal
  "splitting-1|vorlane|tools/reference/splitting|mode1.in|"
  "splitting-3|vorlane|tools/reference/splitting|mode3.in|"
  "splitting-4|vorlane|tools/reference/splitting|mode4.in|"
  # VorlaneLinac on the test suite's model library (laid out by the tests'
  # write_library program), a Varian 2100 photon head in run mode 2 with an
  # advanced-parameter file; then Vorlane in its output folder on the input
  # file and head geometry it wrote
  "linac|linac|tools/reference/linac|dialogue.in|"
)

# The one place that knows which lines carry elapsed times or dates. Console:
# the start and end banners, the two times printed at the end of the
# initialisation, the times of a restart, and the value lines after the four
# timing labels of the final report. Report files (.dat): the value lines
# after the CPU time, the speed and the absolute efficiency (which contains
# the CPU time). VorlaneLinac's input file and head geometry (and the echo of
# the head geometry): the generation stamp. Each masked line keeps its label
# and loses its value.
MASK_SED='
s/^\(Program started on \|Program ended on \).*/\1<date>/
s/File generated on [0-9/]*, at [0-9:]*/File generated on <date>/
s/^\(Elapsed real time:\|Elapsed CPU time :\) .*/\1 <time>/
s/^\(  RealTime(s),CPUtime(s):\).*/\1 <time>/
/^\(Elapsed real time (s), excluding init:\|Elapsed CPU time (s), excluding init:\|Each report update took (in CPU s):\|CPU Speed (histories\/s):\)$/{n;s/.*/ <time>/}
/^#   \(CPU time \[t\] (s):\|Speed (histories\/s):\|Absolute efficiency \[t\*uncert^2\]^-1:\)$/{n;s/.*/#   <time>/}
'
# A dump file (the inputs name them *.dump) ends with its times block, the
# real and the CPU time as two 8-byte reals; those bytes are left out.
DUMP_TIME_BYTES=16

usage() {
  echo "usage: $0 record DIR [BUILD] | compare DIR [BUILD]" >&2
  exit 2
}

die() {
  echo "reference-runs: $*" >&2
  exit 2
}

# Writes file $1 to standard output with its times masked.
masked() {
  case $1 in
    *.dump) head -c "-$DUMP_TIME_BYTES" "$1" ;;
    *) if is_binary "$1"; then cat "$1"; else sed -e "$MASK_SED" "$1"; fi ;;
  esac
}

is_binary() {
  LC_ALL=C grep -qP '\x00' "$1"
}

# Runs run $1 (a RUNS entry) and stores its results in $2/<name>/; $2 also
# holds the earlier runs' results. Returns the program's exit status, or 255
# when a file it needs from an earlier run is missing.
do_run() {
  local name program folder input from
  IFS='|' read -r name program folder input from <<<"$1"
  local out=$2/$name work=$WORK/$name
  local exe
  case $program in
    vorlane) exe=$BUILD/driver/vorlane ;;
    linac) exe=$BUILD/linacgen/vorlanelinac ;;
  esac

  rm -rf "$work"
  cp -r "$ROOT/$folder" "$work" || die "run $name: cannot copy $folder"
  # Files git ignores in the folder (outputs of a run made there by hand)
  # would count as present before the run, and unchanged ones would not be
  # stored: they are left out of the copy.
  local ignored
  while IFS= read -r -d '' ignored; do
    rm -f "$work/${ignored#"$folder"/}"
  done < <(git -C "$ROOT" ls-files -z --others --ignored --exclude-standard -- "$folder" 2>/dev/null || true)
  local mat
  while read -r mat; do
    if [[ ! -e $work/$mat && -f $MATERIALS/$mat ]]; then
      cp "$MATERIALS/$mat" "$work/" || die "run $name: cannot copy $mat"
    fi
  done < <(grep -o '[A-Za-z0-9_-]*\.mat' "$work/$input" | sort -u)
  local item
  for item in $from; do
    if [[ ! -f $2/${item%%:*}/${item#*:} ]]; then
      echo "run $name: needs ${item#*:}, which run ${item%%:*} did not write" >&2
      return 255
    fi
    cp "$2/${item%%:*}/${item#*:}" "$work/" || die "run $name: cannot copy ${item#*:}"
  done

  if [[ $program == linac ]]; then
    "$BUILD/tests/linacgen/write_library" "$work" || die "run $name: cannot lay out the model library"
  fi

  (cd "$work" && find . -type f -exec md5sum {} + | sort -k2) >"$WORK/$name.before"
  # Files the run writes with the contents they had (without git, a run's
  # leftovers are not taken out of the copy) are outputs too: every file
  # newer than this stamp is stored.
  local stamp=$WORK/$name.stamp
  touch "$stamp"
  local status=0
  if [[ $program == linac ]]; then
    # The generator, then Vorlane where the generator's input file expects
    # to be run: in the output folder.
    (cd "$work" && "$exe" <"$input" && cd output && "$BUILD/driver/vorlane" <LaneLinac.in) \
      >"$WORK/$name.stdout" 2>"$WORK/$name.stderr" || status=$?
  else
    (cd "$work" && "$exe" <"$input" >"$WORK/$name.stdout" 2>"$WORK/$name.stderr") || status=$?
  fi

  mkdir -p "$out"
  cp "$WORK/$name.stdout" "$out/console.txt"
  if [[ -s $WORK/$name.stderr ]]; then cp "$WORK/$name.stderr" "$out/stderr.txt"; fi
  # Every file that is new, changed or written is an output of the run.
  local sum path
  while read -r sum path; do
    if ! grep -qxF "$sum  $path" "$WORK/$name.before" || [[ $work/$path -nt $stamp ]]; then
      if ! { mkdir -p "$out/$(dirname "$path")" && cp "$work/$path" "$out/$path"; }; then
        die "run $name: cannot store $path"
      fi
    fi
  done < <(cd "$work" && find . -type f -exec md5sum {} + | sort -k2)
  rm -rf "$work"
  return "$status"
}

# Files that are not results: the material data files a run copies.
not_result() {
  [[ $1 == *.mat ]]
}

# Masks every file of the recorded set $1 in place (see record).
store_masked() {
  local file size
  while IFS= read -r -d '' file; do
    if not_result "$file"; then
      rm -f "$file"
    elif [[ $file == *.dump ]]; then
      size=$(stat -c %s "$file")
      if ((size >= DUMP_TIME_BYTES)); then
        truncate -s "$((size - DUMP_TIME_BYTES))" "$file"
        head -c "$DUMP_TIME_BYTES" /dev/zero >>"$file"
      fi
    elif ! is_binary "$file"; then
      sed -i -e "$MASK_SED" "$file"
    fi
  done < <(find "$1" -type f -print0)
}

# Compares the results of run $1 in $2 (recorded) and $3 (new). Prints the
# diff of the first differing file of the whole comparison (FIRST_DIFF still
# empty) and the names of the others; returns 1 on any difference.
compare_run() {
  local name=$1 old=$2/$1 new=$3/$1 differs=0 file
  if [[ ! -d $old ]]; then
    echo "DIFFERS: run $name was not recorded in $2"
    return 1
  fi
  while read -r file; do
    if not_result "$file"; then
      continue
    elif [[ ! -f $old/$file ]]; then
      echo "DIFFERS: $name/$file is new (not in the recorded set)"
      differs=1
    elif [[ ! -f $new/$file ]]; then
      echo "DIFFERS: $name/$file was not written"
      differs=1
    elif ! cmp -s <(masked "$old/$file") <(masked "$new/$file"); then
      echo "DIFFERS: $name/$file"
      differs=1
      if [[ -z $FIRST_DIFF ]]; then
        FIRST_DIFF=$name/$file
        if is_binary "$old/$file" || is_binary "$new/$file" || [[ $file == *.dump ]]; then
          diff -u --label "recorded/$name/$file (hex)" --label "new/$name/$file (hex)" \
            <(masked "$old/$file" | xxd) <(masked "$new/$file" | xxd) | head -n 400 || true
        else
          diff -u --label "recorded/$name/$file" --label "new/$name/$file" \
            <(masked "$old/$file") <(masked "$new/$file") | head -n 400 || true
        fi
      fi
    fi
  done < <( (cd "$old" && find . -type f; cd "$new" && find . -type f) | sed 's|^\./||' | sort -u)
  return "$differs"
}

[[ $# -ge 2 && $# -le 3 ]] || usage
MODE=$1
DIR=$2
BUILD=${3:-$ROOT/build/release}
BUILD=$(cd "$BUILD" 2>/dev/null && pwd) || die "no build folder ${3:-$ROOT/build/release}"

# Everything the runs need, checked before the first run, so that a missing
# program or input stops the script before it has run or stored anything.
check_runs() {
  local run name program folder input from
  for run in "${RUNS[@]}"; do
    IFS='|' read -r name program folder input from <<<"$run"
    case $program in
      vorlane) [[ -x $BUILD/driver/vorlane ]] || die "no program $BUILD/driver/vorlane (build first)" ;;
      linac)
        [[ -x $BUILD/linacgen/vorlanelinac ]] || die "no program $BUILD/linacgen/vorlanelinac (build first)"
        [[ -x $BUILD/driver/vorlane ]] || die "no program $BUILD/driver/vorlane (build first)"
        [[ -x $BUILD/tests/linacgen/write_library ]] ||
          die "no program $BUILD/tests/linacgen/write_library (build the tests first)"
        ;;
      *) die "run $name: unknown program $program" ;;
    esac
    [[ -f $ROOT/$folder/$input ]] || die "run $name: no input $folder/$input"
  done
}
check_runs

WORK=$(mktemp -d "${TMPDIR:-/tmp}/reference-runs.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

case $MODE in
  record)
    if [[ -e $DIR ]] && [[ -n $(ls -A "$DIR") ]]; then die "$DIR is not empty"; fi
    # The set is recorded in the work folder and moved to DIR once every
    # run has ended normally: a failed record leaves DIR as it was.
    SET=$WORK/set
    mkdir -p "$SET"
    for run in "${RUNS[@]}"; do
      name=${run%%|*}
      status=0
      do_run "$run" "$SET" || status=$?
      if [[ $status -eq 255 ]]; then die "run $name could not be made; nothing recorded"; fi
      if [[ $status -ne 0 ]]; then
        tail -n 20 "$SET/$name/console.txt" >&2
        die "run $name ended with status $status; nothing recorded"
      fi
      echo "recorded $name: $(cd "$SET/$name" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')"
    done
    # The set is stored as compare reads it: text files with their times
    # and dates masked, dumps with their times block zeroed (both are
    # masked again, to the same bytes, by compare), and without the
    # material data files that a run copies (VorlaneLinac's run mode 2).
    store_masked "$SET"
    {
      echo "Reference runs recorded from commit $(git -C "$ROOT" rev-parse HEAD 2>/dev/null || echo unknown)"
      echo "with the programs of $BUILD"
    } >"$SET/RECORDED"
    if [[ -d $DIR ]]; then rmdir "$DIR" || die "cannot replace the empty folder $DIR"; fi
    mv "$SET" "$DIR" || die "cannot store the recorded set in $DIR"
    ;;
  compare)
    [[ -d $DIR ]] || die "no recorded set $DIR"
    DIR=$(cd "$DIR" && pwd)
    NEW=$WORK/new
    mkdir -p "$NEW"
    FIRST_DIFF=
    total=0
    failed=0
    for run in "${RUNS[@]}"; do
      name=${run%%|*}
      total=$((total + 1))
      status=0
      do_run "$run" "$NEW" || status=$?
      result=0
      if [[ $status -eq 255 ]]; then
        echo "DIFFERS: run $name could not be made"
        result=1
      else
        if [[ $status -ne 0 ]]; then
          echo "DIFFERS: run $name ended with status $status"
          result=1
        fi
        compare_run "$name" "$DIR" "$NEW" || result=1
      fi
      if [[ $result -eq 0 ]]; then echo "identical: $name"; else failed=$((failed + 1)); fi
    done
    if [[ $failed -ne 0 ]]; then
      echo "reference runs: $failed of $total runs differ from $DIR"
      exit 1
    fi
    echo "reference runs: all $total runs identical to $DIR"
    ;;
  *) usage ;;
esac
