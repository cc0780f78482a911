#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The HTML export of the 1,000,000-record tables of the engine benchmarks with default
# settings (every column, rows per table = record count), beside the yardsticks on the
# same files in the same run: pgdbf -s cp936 -m MEMO for the FoxPro table, mdb-export
# (CSV) for the Jet 4 and Jet 3 tables, and cp of the finished document (the cost of
# writing it). The export reads on worker threads, so it runs unpinned; its CPU seconds
# are printed beside the wall clock. The export and cp: best of 5 in turns, each run
# into a new file; the yardsticks: best of 3.
# Targets: FoxPro at least 4 times faster than pgdbf, Jet at least 12 times faster than
# mdb-export and within 1.5 times of cp; peak RSS under 64 MB.
# EXPORT_ROWS=4000000 runs the same on tables of four million records (the same ratios,
# the same memory); they are made once, which takes a few minutes.
set -euo pipefail
rows=${EXPORT_ROWS:-1000000}
suffix=$([[ $rows == 1000000 ]] && echo "" || echo "-$rows")
dbf="$BENCH_DATA/BIG1M$suffix.DBF"
[[ $rows == 1000000 ]] || dbf="$BENCH_DATA/BIG$((rows / 1000000))M.DBF"
jet4="$BENCH_DATA/big-jet4$suffix.mdb"
jet3="$BENCH_DATA/big-jet3$suffix.mdb"
fixtures="$BENCH_SHARED/fixtures/mdb"
# The same files as the engine suites, made here when they have not run.
[[ -e "$dbf" && -e "${dbf%.DBF}.FPT" ]] || python3 "$BENCH_SHARED/tools/make-big-dbf.py" "$dbf" --rows "$rows"
[[ -e "$jet4" ]] || python3 "$BENCH_SHARED/tools/make-big-mdb.py" "$fixtures/jet4-basic-types.mdb" "$jet4" \
  --table Table3 --rows "$rows"
[[ -e "$jet3" ]] || python3 "$BENCH_SHARED/tools/make-big-mdb.py" "$fixtures/jet3-basic-types.mdb" "$jet3" \
  --table Table3 --rows "$rows" --jet3-codepage 936

cli="$BENCH_BUILD/morvela-export"
out="$BENCH_DATA/export-bench.html"
fresh="$BENCH_DATA/export-bench-new.html"  # each timed export makes this anew
copy="$BENCH_DATA/export-bench-copy.html"
limit_kb=$(( 64 * 1024 ))

source "$(dirname "$0")/measure.bash"

status=0
compare() {  # label target yardstick-name file table yardstick-command...
  local label=$1 target=$2 yname=$3 file=$4 table=$5
  shift 5
  local companions=("$file")
  [[ -e "${file%.DBF}.FPT" ]] && companions+=("${file%.DBF}.FPT")
  cached_as_read "${companions[@]}"  # every side starts from the same warm page cache
  local ours theirs copied synced runs
  # The export, cp of a finished document and cp followed by fdatasync of the copy (the
  # export puts its document on disk before it takes its name; cp leaves it to the
  # system) take turns, five runs each, each into a new file (the old ones removed and
  # what that writes finished before the clock starts).
  "$cli" "$file" "$table" -o "$out" --force > /dev/null || {
    echo "$label: morvela-export failed" >&2
    status=1
    return
  }
  if ! runs=$(best_in_turns 5 'rm -f "$3" "$5"; sync' 'exec "$0" "$1" "$2" -o "$3" --force' \
                'exec cp "$4" "$5"' 'cp "$4" "$5" && exec sync -d "$5"' \
                -- "$cli" "$file" "$table" "$fresh" "$out" "$copy"); then
    echo "$label: morvela-export failed" >&2
    status=1
    return
  fi
  { read -r ours; read -r copied; read -r synced; } <<< "$runs"
  local bytes
  bytes=$(stat -c %s "$out")
  rm -f "$out" "$fresh" "$copy"
  theirs=$(best_of_three "$@")
  read -r os oc okb <<< "$ours"
  read -r ys yc ykb <<< "$theirs"
  read -r cs _ _ <<< "$copied"
  read -r ss _ _ <<< "$synced"
  awk -v l="$label" -v y="$yname" -v os="$os" -v oc="$oc" -v okb="$okb" -v ys="$ys" -v yc="$yc" -v ykb="$ykb" \
      -v cs="$cs" -v ss="$ss" -v t="$target" -v lim="$limit_kb" -v b="$bytes" -v rows="$rows" 'BEGIN {
    r = os > 0 ? ys / os : 0
    c = cs > 0 ? os / cs : 0
    printf "%s export (%d records, %.0f MB of HTML): morvela %.3f s (%.3f s CPU), %.1f MB peak RSS\n",
           l, rows, b / 1048576, os, oc, okb / 1024
    printf "%s %-27s %.3f s (%.3f s CPU), %.1f MB peak RSS\n", l, y ":", ys, yc, ykb / 1024
    printf "%s %-27s %.3f s\n", l, "cp of the document:", cs
    printf "%s %-27s %.3f s\n", l, "cp, then fdatasync:", ss
    printf "%s ratio %s/morvela: %.2fx (target >= %d): %s\n", l, y, r, t, (r >= t ? "met" : "NOT MET")
    if (l != "FoxPro")
      printf "%s morvela/cp: %.2fx (target <= 1.5): %s; morvela/(cp, fdatasync): %.2fx\n", l, c,
             (c <= 1.5 ? "met" : "NOT MET"), (ss > 0 ? os / ss : 0)
    printf "%s memory limit %.1f MB: %s\n", l, lim / 1024, (okb < lim ? "met" : "NOT MET")
  }'
}

compare "FoxPro" 4 "pgdbf -s cp936" "$dbf" "$(basename "${dbf%.*}")" pgdbf -s cp936 -m "${dbf%.DBF}.FPT" "$dbf"
compare "Jet 4" 12 "mdb-export" "$jet4" Table3 mdb-export "$jet4" Table3
compare "Jet 3" 12 "mdb-export" "$jet3" Table3 mdb-export "$jet3" Table3
exit $status
