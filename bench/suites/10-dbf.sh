#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A 1,000,000-record FoxPro table with a memo file: our engine reading every value,
# beside pgdbf converting the same table, each pinned to one core, in the same run.
# Targets: at least 4 times faster than pgdbf; peak RSS under 64 MB + 8 bytes per record.
# Each program runs three times; the best wall time counts (the others are noise
# from whatever else the machine runs), and CPU time is shown beside it.
set -euo pipefail
rows=1000000
table="$BENCH_DATA/BIG1M.DBF"
memo="${table%.DBF}.FPT"
if [[ ! -e "$table" || ! -e "$memo" ]]; then
  python3 "$BENCH_SHARED/tools/make-big-dbf.py" "$table" --rows "$rows"
fi
bench="$BENCH_BUILD/bench/dbf_bench"
[[ -x "$bench" ]] || bench="$BENCH_BUILD/dbf_bench"

source "$(dirname "$0")/measure.bash"

cached_as_read "$table" "$memo"  # both start from the same warm page cache
"$bench" "$table"                  # its own figures: the count, then the whole read
read -r our_s our_cpu our_kb < <(best_of_three --pin "$bench" "$table")
read -r pg_s pg_cpu pg_kb < <(best_of_three --pin pgdbf -s cp936 -m "$memo" "$table")

limit_kb=$(( (64 * 1024 * 1024 + 8 * rows) / 1024 ))
awk -v os="$our_s" -v oc="$our_cpu" -v okb="$our_kb" -v ps="$pg_s" -v pc="$pg_cpu" -v pkb="$pg_kb" \
    -v lim="$limit_kb" -v rows="$rows" 'BEGIN {
  ratio = os > 0 ? ps / os : 0
  cratio = oc > 0 ? pc / oc : 0
  printf "dbf, %d records with memo, every value read:  morvela %.3f s (cpu %.3f s), peak RSS %.1f MB\n",
         rows, os, oc, okb / 1024
  printf "pgdbf -s cp936 converting the same table:        pgdbf   %.3f s (cpu %.3f s), peak RSS %.1f MB\n",
         ps, pc, pkb / 1024
  printf "ratio pgdbf/morvela: %.2fx wall, %.2fx cpu (target >= 4); RSS limit %.1f MB: %s\n",
         ratio, cratio, lim / 1024, (ratio >= 4 && okb < lim) ? "targets met" : "TARGET NOT MET"
}'
