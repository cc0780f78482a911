#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# 1,000 random edits (text values growing, memo values of 1 to 100 KB) on the
# 1,000,000-row generated Jet 4 table and the same edits on a 1,000-row one, in the same
# run, taking turns (so both see the same disk), each on a fresh copy.
# Targets: the cost of an edit within 2x of the small table's; the file grows by at most
# 10% more than the bytes the new values need.
set -euo pipefail
big="$BENCH_DATA/big-jet4.mdb"
small="$BENCH_DATA/edit-jet4-1k.mdb"
template="$BENCH_SHARED/fixtures/mdb/jet4-basic-types.mdb"
[[ -e "$big" ]] || python3 "$BENCH_SHARED/tools/make-big-mdb.py" "$template" "$big" --table Table3 --rows 1000000
[[ -e "$small" ]] || python3 "$BENCH_SHARED/tools/make-big-mdb.py" "$template" "$small" --table Table3 --rows 1000

bench="$BENCH_BUILD/bench/edit_bench"
[[ -x "$bench" ]] || bench="$BENCH_BUILD/edit_bench"
edits=1000
work=$(mktemp -d "$BENCH_DATA/edit.XXXXXX")
trap 'rm -rf "$work"' EXIT

cp "$big" "$work/big.mdb"
cp "$small" "$work/small.mdb"
{ read -r big_line; read -r small_line; } < <("$bench" "$edits" 7 "$work/big.mdb" "$work/small.mdb")
echo "  1,000,000 rows: $big_line"
echo "  1,000 rows:     $small_line"
awk -v b="$big_line" -v s="$small_line" 'BEGIN {
  match(b, /mean [0-9.]+/); bm = substr(b, RSTART + 5, RLENGTH - 5)
  match(s, /mean [0-9.]+/); sm = substr(s, RSTART + 5, RLENGTH - 5)
  match(b, /cpu [0-9.]+/); bc = substr(b, RSTART + 4, RLENGTH - 4)
  match(s, /cpu [0-9.]+/); sc = substr(s, RSTART + 4, RLENGTH - 4)
  match(b, /growth\/need [0-9.]+/); bg = substr(b, RSTART + 12, RLENGTH - 12)
  match(s, /growth\/need [0-9.]+/); sg = substr(s, RSTART + 12, RLENGTH - 12)
  ratio = sm > 0 ? bm / sm : 0
  printf "  cost per edit, 1,000,000 rows / 1,000 rows: %.2fx (target <= 2): %s\n", ratio, ratio <= 2 ? "met" : "NOT MET"
  printf "  CPU time per edit, 1,000,000 rows / 1,000 rows: %.2fx\n", (sc > 0 ? bc / sc : 0)
  printf "  growth / need: %.3f and %.3f (target <= 1.10): %s\n", bg, sg, (bg <= 1.1 && sg <= 1.1) ? "met" : "NOT MET"
}'
