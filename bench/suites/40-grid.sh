#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The desktop program on 1,000,000-row tables: the open, the choice of the table (open,
# count, back to the first record) and the first display of the grid, as the program
# itself times them under Xvfb; beside mdb-count, which only reads the count that the
# Jet table definition stores, in the same run.
# Target: the choice and the first display together well under a second.
set -euo pipefail
rows=1000000
dbf="$BENCH_DATA/BIG1M.DBF"
jet4="$BENCH_DATA/big-jet4.mdb"
[[ -e "$dbf" ]] || python3 "$BENCH_SHARED/tools/make-big-dbf.py" "$dbf" --rows "$rows"
[[ -e "$jet4" ]] || python3 "$BENCH_SHARED/tools/make-big-mdb.py" "$BENCH_SHARED/fixtures/mdb/jet4-basic-types.mdb" \
  "$jet4" --table Table3 --rows "$rows"
program="$BENCH_BUILD/morvela"
if [[ ! -x "$program" ]] || ! command -v xvfb-run > /dev/null; then
  echo "grid: the desktop program or xvfb-run is missing; skipped"
  exit 0
fi

source "$(dirname "$0")/measure.bash"

run() {  # FILE TABLE: prints the program's own timing line and its peak RSS
  local log
  log=$(mktemp)
  cached_as_read "$1"
  xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24 -dpi 96" \
    env QT_QPA_PLATFORM=xcb /usr/bin/time -f "peak RSS %M KB" \
    "$program" --open "$1" --table "$2" --timing --screenshot "$(mktemp --suffix=.png)" 2> "$log" || true
  grep -E '^morvela: open|peak RSS' "$log" | tr '\n' ' '
  echo
  awk '/^morvela: open/ { c = $7; d = $11; printf "  choose + first display %.1f ms (target < 1000): %s\n", c + d,
       (c + d < 1000) ? "met" : "NOT MET" }' "$log"
  rm -f "$log"
}

echo "FoxPro $rows records:"
run "$dbf" BIG1M
echo "Jet 4 $rows rows:"
run "$jet4" Table3
start=$(date +%s.%N)
mdb-count "$jet4" Table3 > /dev/null
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" 'BEGIN { printf "mdb-count (stored count only): %.1f ms\n", (e - s) * 1000 }'
