#!/usr/bin/env bash
# A 1,000,000-record FoxPro table with a memo file: our engine reading every value,
# beside pgdbf converting the same table, each pinned to one core, in the same run.
# Targets: at least 4 times faster than pgdbf; peak RSS under 64 MB + 8 bytes per record.
set -euo pipefail
rows=1000000
table="$BENCH_DATA/BIG1M.DBF"
if [[ ! -e "$table" || ! -e "${table%.DBF}.FPT" ]]; then
  python3 "$BENCH_SHARED/tools/make-big-dbf.py" "$table" --rows "$rows"
fi

# Runs a command under /usr/bin/time -v on core 0; prints "SECONDS KILOBYTES".
measure() {
  local log
  log=$(mktemp)
  taskset -c 0 /usr/bin/time -v "$@" > /dev/null 2> "$log" || { cat "$log" >&2; rm -f "$log"; return 1; }
  awk -F': ' '/Elapsed \(wall clock\)/ {
                n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; secs = s }
              /Maximum resident set size/ { kb = $2 }
              END { printf "%.3f %d\n", secs, kb }' "$log"
  rm -f "$log"
}

cat "$table" "${table%.DBF}.FPT" > /dev/null  # both start from a warm page cache
bench="$BENCH_BUILD/bench/dbf_bench"
[[ -x "$bench" ]] || bench="$BENCH_BUILD/dbf_bench"
"$bench" "$table"  # the figures it prints itself: count and read times
read -r our_s our_kb < <(measure "$bench" "$table")
read -r pg_s pg_kb < <(measure pgdbf -s cp936 -m "${table%.DBF}.FPT" "$table")

limit_kb=$(( (64 * 1024 * 1024 + 8 * rows) / 1024 ))
awk -v os="$our_s" -v okb="$our_kb" -v ps="$pg_s" -v pkb="$pg_kb" -v lim="$limit_kb" 'BEGIN {
  ratio = os > 0 ? ps / os : 0
  printf "dbf read all values (%d records): morvela %.3f s, %.1f MB peak RSS\n", 1000000, os, okb / 1024
  printf "pgdbf -s cp936 conversion:         pgdbf   %.3f s, %.1f MB peak RSS\n", ps, pkb / 1024
  printf "ratio pgdbf/morvela: %.2fx (target >= 4), memory limit %.1f MB: %s\n", ratio, lim / 1024,
         (ratio >= 4 && okb < lim) ? "met" : "NOT MET"
}'
