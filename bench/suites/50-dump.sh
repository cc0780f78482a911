#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# morvela-export --dump of 4,000,000-row tables (the engine suites' columns, with
# memos): a Jet 4 file beside mdbtools' mdb-json (JSON) and mdb-export (CSV), a FoxPro
# table beside pgdbf, and each beside our HTML export of the same table, in the same
# run, from the same warm page cache. The dump and the export format on worker
# threads, so nothing is pinned; CPU seconds are shown beside the wall clock. Each
# side: best of 3.
# Targets: the dump in no more time than the HTML export; its peak RSS under 64 MB,
# whatever the size of the table.
set -euo pipefail
rows=4000000
jet4="$BENCH_DATA/big4m-jet4.mdb"
dbf="$BENCH_DATA/BIG4M.DBF"
[[ -e "$jet4" ]] || python3 "$BENCH_SHARED/tools/make-big-mdb.py" "$BENCH_SHARED/fixtures/mdb/jet4-basic-types.mdb" \
  "$jet4" --table Table3 --rows "$rows"
[[ -e "$dbf" && -e "${dbf%.DBF}.FPT" ]] || python3 "$BENCH_SHARED/tools/make-big-dbf.py" "$dbf" --rows "$rows"

cli="$BENCH_BUILD/morvela-export"
out="$BENCH_DATA/dump-bench.html"
limit_kb=$(( 64 * 1024 ))

source "$(dirname "$0")/measure.bash"

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { r = b > 0 ? a / b : 0; printf "%.2f", r }'; }

status=0
# label file table yardstick-name yardstick-command... [-- second-name second-command...]
compare() {
  local label=$1 file=$2 table=$3
  shift 3
  # The dump must be whole before it is timed: one line for the head, one a row.
  local lines
  lines=$("$cli" --dump "$file" "$table" | wc -l)
  if (( lines != rows + 1 )); then
    echo "$label: the dump has $lines lines for $rows rows" >&2
    status=1
    return
  fi
  local companions=("$file")
  [[ -e "${file%.DBF}.FPT" ]] && companions+=("${file%.DBF}.FPT")
  cached_as_read "${companions[@]}"
  local d h
  d=$(best_of_three "$cli" --dump "$file" "$table")
  h=$(best_of_three "$cli" "$file" "$table" -o "$out" --force --no-progress)
  rm -f "$out"
  read -r ds dc dkb <<< "$d"
  read -r hs hc hkb <<< "$h"
  printf "%s, %d rows:\n" "$label" "$rows"
  printf "  %-24s %7.3f s (%7.3f s CPU)  %6.1f MB peak RSS\n" "morvela --dump (JSON)" "$ds" "$dc" "$(mb "$dkb")"
  printf "  %-24s %7.3f s (%7.3f s CPU)  %6.1f MB peak RSS\n" "morvela HTML export" "$hs" "$hc" "$(mb "$hkb")"
  local name cmd
  while (( $# > 0 )); do
    name=$1
    shift
    cmd=()
    while (( $# > 0 )) && [[ $1 != -- ]]; do
      cmd+=("$1")
      shift
    done
    (( $# > 0 )) && shift
    read -r ys yc ykb < <(best_of_three "${cmd[@]}")
    printf "  %-24s %7.3f s (%7.3f s CPU)  %6.1f MB peak RSS  (%sx the dump's time)\n" "$name" "$ys" "$yc" \
      "$(mb "$ykb")" "$(ratio "$ys" "$ds")"
  done
  awk -v ds="$ds" -v hs="$hs" -v dkb="$dkb" -v lim="$limit_kb" 'BEGIN {
    share = hs > 0 ? ds / hs : 0
    timeok = ds <= hs ? "met" : "NOT MET"
    memok = dkb < lim ? "met" : "NOT MET"
    printf "  dump/export %.2f (target <= 1): %s; dump peak RSS %.1f MB (limit %.1f MB): %s\n", share, timeok,
           dkb / 1024, lim / 1024, memok
  }'
}

compare "Jet 4" "$jet4" Table3 "mdb-json (JSON)" mdb-json "$jet4" Table3 -- "mdb-export (CSV)" mdb-export "$jet4" Table3
compare "FoxPro" "$dbf" BIG4M "pgdbf -s cp936 (SQL)" pgdbf -s cp936 -m "${dbf%.DBF}.FPT" "$dbf"
exit $status
