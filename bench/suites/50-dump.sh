#!/usr/bin/env bash
# morvela-export --dump of a 4,000,000-row Jet 4 table (the engine suites' ten columns
# with memos), beside the HTML export of the same table and mdbtools' mdb-json (JSON)
# and mdb-export (CSV) on the same file, in the same run, from the same warm page
# cache. The dump and the export format on worker threads, so nothing is pinned; CPU
# seconds are shown beside the wall clock. Each side: best of 3.
# Targets: the dump in no more time than the HTML export; its peak RSS under 64 MB,
# whatever the size of the table.
set -euo pipefail
rows=4000000
jet4="$BENCH_DATA/big4m-jet4.mdb"
[[ -e "$jet4" ]] || python3 "$BENCH_SHARED/tools/make-big-mdb.py" "$BENCH_SHARED/fixtures/mdb/jet4-basic-types.mdb" \
  "$jet4" --table Table3 --rows "$rows"

cli="$BENCH_BUILD/morvela-export"
out="$BENCH_DATA/dump-bench.html"
limit_kb=$(( 64 * 1024 ))

source "$(dirname "$0")/measure.bash"

# The dump must be whole before it is timed: one line for the head, one a row.
lines=$("$cli" --dump "$jet4" Table3 | wc -l)
if (( lines != rows + 1 )); then
  echo "dump: $lines lines for $rows rows" >&2
  exit 1
fi

cached_as_read "$jet4"
read -r ds dc dkb < <(best_of_three "$cli" --dump "$jet4" Table3)
read -r hs hc hkb < <(best_of_three "$cli" "$jet4" Table3 -o "$out" --force --no-progress)
rm -f "$out"
read -r js jc jkb < <(best_of_three mdb-json "$jet4" Table3)
read -r cs cc ckb < <(best_of_three mdb-export "$jet4" Table3)

awk -v rows="$rows" -v ds="$ds" -v dc="$dc" -v dkb="$dkb" -v hs="$hs" -v hc="$hc" -v hkb="$hkb" \
    -v js="$js" -v jc="$jc" -v jkb="$jkb" -v cs="$cs" -v cc="$cc" -v ckb="$ckb" -v lim="$limit_kb" 'BEGIN {
  printf "Jet 4, %d rows:\n", rows
  printf "  morvela --dump (JSON)  %7.3f s (%7.3f s CPU)  %6.1f MB peak RSS\n", ds, dc, dkb / 1024
  printf "  morvela HTML export    %7.3f s (%7.3f s CPU)  %6.1f MB peak RSS\n", hs, hc, hkb / 1024
  printf "  mdb-json (JSON)        %7.3f s (%7.3f s CPU)  %6.1f MB peak RSS\n", js, jc, jkb / 1024
  printf "  mdb-export (CSV)       %7.3f s (%7.3f s CPU)  %6.1f MB peak RSS\n", cs, cc, ckb / 1024
  share = hs > 0 ? ds / hs : 0
  timeok = ds <= hs ? "met" : "NOT MET"
  memok = dkb < lim ? "met" : "NOT MET"
  jr = ds > 0 ? js / ds : 0
  cr = ds > 0 ? cs / ds : 0
  printf "  dump/export %.2f (target <= 1): %s\n", share, timeok
  printf "  mdb-json/dump %.2fx, mdb-export/dump %.2fx\n", jr, cr
  printf "  dump peak RSS %.1f MB (limit %.1f MB): %s\n", dkb / 1024, lim / 1024, memok
}'
