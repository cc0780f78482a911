#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Counting the 1,000,000-row Jet 4 table with the file out of the page cache, beside
# cat of the same file, also from out of the cache, in the same run (taking turns, best of 5 each).
# Target: the cold count no slower than cat. Where the file system cannot drop a file's
# cached pages the figures are those of a warm cache, and the suite says so.
set -euo pipefail
jet4="$BENCH_DATA/big-jet4.mdb"
[[ -e "$jet4" ]] || python3 "$BENCH_SHARED/tools/make-big-mdb.py" "$BENCH_SHARED/fixtures/mdb/jet4-basic-types.mdb" \
  "$jet4" --table Table3 --rows 1000000
source "$(dirname "$0")/measure.bash"
bench="$BENCH_BUILD/bench/mdb_bench"
[[ -x "$bench" ]] || bench="$BENCH_BUILD/mdb_bench"

# Each run first drops the file's pages from the cache (both sides pay the same for that).
drop='sync "$1"; dd if="$1" iflag=nocache count=0 status=none 2> /dev/null || true'
dropped=yes
if command -v fincore > /dev/null; then
  sh -c "$drop" _ "$jet4"
  [[ $(fincore -nbo RES "$jet4" | tr -d ' ') -lt 1048576 ]] || dropped=no
fi
runs=$(best_in_turns 5 : "$drop; exec \"\$2\" count \"\$1\"" "$drop; exec cat \"\$1\"" -- _ "$jet4" "$bench")
{ read -r count_s _ count_kb; read -r cat_s _ _; } <<< "$runs"
awk -v c="$count_s" -v k="$count_kb" -v t="$cat_s" -v d="$dropped" 'BEGIN {
  printf "cold count of the 1,000,000-row Jet 4 table: %.3f s, %.1f MB peak RSS%s\n", c, k / 1024,
         d == "yes" ? "" : " (the file system kept the pages cached: warm figures)"
  printf "cat of the file from out of the cache:       %.3f s\n", t
  printf "count/cat: %.2fx (target <= 1): %s\n", (t > 0 ? c / t : 0), (c <= t ? "met" : "NOT MET")
}'
