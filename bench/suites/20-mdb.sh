#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# 1,000,000-row Jet 4 and Jet 3 tables: our open and count, our read of every value,
# and mdbtools' mdb-export writing the same table as CSV, each pinned to one core and
# measured in the same run, the best of three runs each.
# Targets: open+count under a twentieth of the read; the read at least 10 times faster
# than mdb-export; peak RSS under 64 MB + 8 bytes per row.
set -euo pipefail
rows=1000000
jet4="$BENCH_DATA/big-jet4.mdb"
jet3="$BENCH_DATA/big-jet3.mdb"
fixtures="$BENCH_SHARED/fixtures/mdb"
[[ -e "$jet4" ]] || python3 "$BENCH_SHARED/tools/make-big-mdb.py" "$fixtures/jet4-basic-types.mdb" "$jet4" \
  --table Table3 --rows "$rows"
[[ -e "$jet3" ]] || python3 "$BENCH_SHARED/tools/make-big-mdb.py" "$fixtures/jet3-basic-types.mdb" "$jet3" \
  --table Table3 --rows "$rows" --jet3-codepage 936

source "$(dirname "$0")/measure.bash"

bench="$BENCH_BUILD/bench/mdb_bench"
[[ -x "$bench" ]] || bench="$BENCH_BUILD/mdb_bench"
limit_kb=$(( (64 * 1024 * 1024 + 8 * rows) / 1024 ))

run_one() {
  local label=$1 file=$2
  shift 2
  cached_as_read "$file"  # every program starts from the same warm page cache
  "$bench" read "$file"    # its own figures
  read -r count_s _ count_kb < <(best_of_three --pin "$bench" count "$file")
  read -r read_s _ read_kb < <(best_of_three --pin "$bench" read "$file")
  read -r mdb_s _ mdb_kb < <(best_of_three --pin env "$@" mdb-export "$file" Table3)
  awk -v l="$label" -v cs="$count_s" -v ckb="$count_kb" -v rs="$read_s" -v rkb="$read_kb" \
      -v ms="$mdb_s" -v mkb="$mdb_kb" -v lim="$limit_kb" -v rows="$rows" 'BEGIN {
    speed = rs > 0 ? ms / rs : 0
    share = rs > 0 ? cs / rs : 0
    peak = rkb > ckb ? rkb : ckb
    memok = (rkb < lim && ckb < lim) ? "met" : "NOT MET"
    speedok = speed >= 10 ? "met" : "NOT MET"
    shareok = share < 0.05 ? "met" : "NOT MET"
    printf "%s, %d rows:\n", l, rows
    printf "  morvela open+count   %7.3f s  %6.1f MB peak RSS\n", cs, ckb / 1024
    printf "  morvela read all     %7.3f s  %6.1f MB peak RSS\n", rs, rkb / 1024
    printf "  mdb-export CSV       %7.3f s  %6.1f MB peak RSS\n", ms, mkb / 1024
    printf "  count/read %.3f (target < 0.05): %s\n", share, shareok
    printf "  mdb-export/read %.2fx (target >= 10): %s\n", speed, speedok
    printf "  peak RSS %.1f MB (limit %.1f MB): %s\n", peak / 1024, lim / 1024, memok
  }'
}

run_one "Jet 4" "$jet4"
run_one "Jet 3" "$jet3" MDB_JET3_CHARSET=CP936
