#!/usr/bin/env bash
# The HTML export of the 1,000,000-record tables of the engine benchmarks with default
# settings (every column, rows per table = record count), beside the yardsticks on the
# same files in the same run: pgdbf -s cp936 for the FoxPro table, mdb-export (CSV)
# for the Jet 4 and Jet 3 tables. The export encodes on worker threads, so it runs
# unpinned; its CPU seconds are printed beside the wall clock. Each side: best of 3.
# Targets: FoxPro at least 2 times faster than pgdbf, Jet at least 5 times faster than
# mdb-export, peak RSS under 64 MB + 8 bytes per record.
set -euo pipefail
rows=1000000
dbf="$BENCH_DATA/BIG1M.DBF"
jet4="$BENCH_DATA/big-jet4.mdb"
jet3="$BENCH_DATA/big-jet3.mdb"
fixtures="$BENCH_SHARED/fixtures/mdb"
# The same files as the engine suites, made here when they have not run.
[[ -e "$dbf" && -e "${dbf%.DBF}.FPT" ]] || python3 "$BENCH_SHARED/tools/make-big-dbf.py" "$dbf" --rows "$rows"
[[ -e "$jet4" ]] || python3 "$BENCH_SHARED/tools/make-big-mdb.py" "$fixtures/jet4-basic-types.mdb" "$jet4" \
  --table Table3 --rows "$rows"
[[ -e "$jet3" ]] || python3 "$BENCH_SHARED/tools/make-big-mdb.py" "$fixtures/jet3-basic-types.mdb" "$jet3" \
  --table Table3 --rows "$rows" --jet3-codepage 936

cli="$BENCH_BUILD/morvela-export"
out="$BENCH_DATA/export-bench.html"
limit_kb=$(( (64 * 1024 * 1024 + 8 * rows) / 1024 ))

source "$(dirname "$0")/measure.bash"

status=0
compare() {  # label target yardstick-name file table yardstick-command...
  local label=$1 target=$2 yname=$3 file=$4 table=$5
  shift 5
  local companions=("$file")
  [[ -e "${file%.DBF}.FPT" ]] && companions+=("${file%.DBF}.FPT")
  cached_as_read "${companions[@]}"  # both start from the same warm page cache
  local ours theirs
  if ! ours=$(best_of_three "$cli" "$file" "$table" -o "$out" --force); then
    echo "$label: morvela-export failed" >&2
    status=1
    return
  fi
  local bytes
  bytes=$(stat -c %s "$out")
  rm -f "$out"
  theirs=$(best_of_three "$@")
  read -r os oc okb <<< "$ours"
  read -r ys yc ykb <<< "$theirs"
  awk -v l="$label" -v y="$yname" -v os="$os" -v oc="$oc" -v okb="$okb" -v ys="$ys" -v yc="$yc" -v ykb="$ykb" \
      -v t="$target" -v lim="$limit_kb" -v b="$bytes" 'BEGIN {
    r = os > 0 ? ys / os : 0
    printf "%s export (%d records, %.0f MB of HTML): morvela %.3f s (%.3f s CPU), %.1f MB peak RSS\n",
           l, 1000000, b / 1048576, os, oc, okb / 1024
    printf "%s %-27s %.3f s (%.3f s CPU), %.1f MB peak RSS\n", l, y ":", ys, yc, ykb / 1024
    printf "%s ratio %s/morvela: %.2fx (target >= %d), memory limit %.1f MB: %s\n", l, y, r, t, lim / 1024,
           (r >= t && okb < lim) ? "met" : "NOT MET"
  }'
}

compare "FoxPro" 2 "pgdbf -s cp936" "$dbf" "$(basename "${dbf%.*}")" pgdbf -s cp936 -m "${dbf%.DBF}.FPT" "$dbf"
compare "Jet 4" 5 "mdb-export" "$jet4" Table3 mdb-export "$jet4" Table3
compare "Jet 3" 5 "mdb-export" "$jet3" Table3 mdb-export "$jet3" Table3
exit $status
