#!/usr/bin/env bash
# Combines the dose reports of independent runs of one problem into the
# report of the whole: each a final report of the same tally over the same
# bins (tallySpatialDoseDistrib-1D.dat, -2D, -3D or tallyVoxelDoseDistrib.dat),
# made with its own random seeds.
#
#   tools/combine-dose.sh RUN1/tally....dat RUN2/tally....dat ... > combined.dat
#
# With N_i the histories of run i (its performance block), D_i a bin's dose
# and s_i its standard deviation (half the +-2sigma column), the combined
# bin holds
#   D = sum(N_i D_i) / N    and    s = sqrt(sum(N_i^2 s_i^2)) / N,
# N = sum(N_i), which is what one run of N histories estimates. The output is
# the first file with each bin's dose and +-2sigma replaced (same columns and
# widths), and a short block in place of its performance report: the total
# histories and the average uncertainty (two standard deviations, in %, over
# the bins above half the largest dose). The +-2sigma columns of the reports
# hold two significant digits, and so does the combined one.
set -euo pipefail

if (($# < 1)); then
  echo "usage: $0 REPORT... (final dose reports of independent runs of one problem)" >&2
  exit 2
fi
for f in "$@"; do
  [[ -r $f ]] || { echo "combine-dose: cannot read $f" >&2; exit 1; }
done

LC_ALL=C awk '
function fail(msg) { print "combine-dose: " msg > "/dev/stderr"; failed = 1; exit 1 }

# The character position of field k of line s, and its end (sets fend).
function field_start(s, k,    pos, n, rest) {
  pos = 1
  for (n = 1; n <= k; n++) {
    rest = substr(s, pos)
    if (!match(rest, /[^ ]+/)) return 0
    start = pos + RSTART - 1
    fend = start + RLENGTH - 1
    pos = fend + 1
  }
  return start
}

FNR == 1 {
  if (file) check_file(file)
  file++
  fname[file] = FILENAME
  line = 0
  col = 0
  next_is_n = 0
  in_perf = 0
}

# The column titles: "# a : b : ... : dose ... : +-2sigma ...".
/^# .* : / && !col {
  heads = substr($0, 3)
  n = split(heads, h, / : /)
  for (i = 1; i <= n; i++) if (h[i] ~ /^dose/) { col = i; break }
  if (!col) fail(FILENAME ": no dose column in its titles")
  if (file == 1) { head[++nhead] = $0 }
  next
}

/^# Performance report/ { in_perf = 1; next }
in_perf {
  if (next_is_n) { N[file] = $2 + 0; next_is_n = 0 }
  if ($0 ~ /No\. of histories simulated/) next_is_n = 1
  next
}

# Header and comment lines, and the blank lines between rows: kept from the
# first file.
/^#/ || /^ *$/ {
  if (!col) { if (file == 1) head[++nhead] = $0; next }
  if (file == 1) { keep[++nkeep] = $0; kind[nkeep] = "text" }
  next
}

{
  if (!col) fail(FILENAME ": a data line before the column titles")
  line++
  if (file == 1) {
    keep[++nkeep] = $0
    kind[nkeep] = "data"
    dataline[line] = nkeep
  } else if (!(line in dataline)) {
    fail(FILENAME ": more bins than " fname[1])
  }
  d[file, line] = $(col) + 0
  s[file, line] = ($(col + 1) + 0) / 2
  if (file == 1) nlines = line
}

# The file just read is complete: titles, the bins of the first file and
# its histories.
function check_file(f) {
  if (!col) fail(fname[f] ": not a dose report (no column titles)")
  if (!(f in N) || N[f] <= 0) fail(fname[f] ": no histories in its performance report (not a final report?)")
  if (line != nlines) fail(fname[f] ": " line " bins, " fname[1] " has " nlines)
}

END {
  if (failed) exit 1
  check_file(file)
  if (failed) exit 1
  total = 0
  for (f = 1; f <= file; f++) total += N[f]
  dmax = 0
  for (l = 1; l <= nlines; l++) {
    sum = 0; var = 0
    for (f = 1; f <= file; f++) {
      sum += N[f] * d[f, l]
      var += N[f] * N[f] * s[f, l] * s[f, l]
    }
    D[l] = sum / total
    S[l] = sqrt(var) / total
    if (D[l] > dmax) dmax = D[l]
  }
  for (i = 1; i <= nhead; i++) print head[i]
  l = 0
  for (i = 1; i <= nkeep; i++) {
    if (kind[i] == "text") { print keep[i]; continue }
    l++
    t = keep[i]
    a = field_start(t, col)
    field_start(t, col + 1)
    printf "%s%.5E %.1E%s\n", substr(t, 1, a - 1), D[l], 2 * S[l], substr(t, fend + 1)
  }
  acc = 0; cnt = 0
  for (l = 1; l <= nlines; l++) {
    if (D[l] > 0.5 * dmax && D[l] > 0) { acc += (2 * S[l] / D[l]) ^ 2; cnt++ }
  }
  printf "# Combined report of %d run%s (tools/combine-dose.sh)\n", file, file == 1 ? "" : "s"
  print "#   No. of histories simulated [N]:"
  printf "#   %17.0f.\n", total
  print "#   Average uncertainty (above 1/2 max dose) in % [uncert]:"
  printf "#   %12.5E\n", cnt ? 100 * sqrt(acc / cnt) : 0
}
' "$@"
