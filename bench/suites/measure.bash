# SPDX-License-Identifier: MIT
# Shared by the suites (sourced; the runner only runs *.sh).
#
# measure [--pin] COMMAND...: runs COMMAND under /usr/bin/time -v (on core 0 with --pin)
# and prints "WALL CPU KILOBYTES": the wall clock to the microsecond (time's own figure
# has only hundredths), user plus system seconds, and the peak resident set.
measure() {
  local pin=()
  if [[ ${1:-} == --pin ]]; then
    pin=(taskset -c 0)
    shift
  fi
  local log start end
  log=$(mktemp)
  start=$EPOCHREALTIME
  "${pin[@]}" /usr/bin/time -v "$@" > /dev/null 2> "$log" || { cat "$log" >&2; rm -f "$log"; return 1; }
  end=$EPOCHREALTIME
  awk -F': ' -v s="$start" -v e="$end" '
              /User time/ { cpu += $2 } /System time/ { cpu += $2 }
              /Maximum resident set size/ { kb = $2 }
              END { printf "%.4f %.3f %d\n", e - s, cpu, kb }' "$log"
  rm -f "$log"
}

# best_of_three [--pin] COMMAND...: three runs; the lowest wall time with its CPU time,
# and the highest peak RSS of the three (the others are noise from whatever else the
# machine runs; memory is not).
best_of_three() {
  local bw="" bc=0 bk=0 w c k
  for _ in 1 2 3; do
    read -r w c k < <(measure "$@") || return 1
    [[ -n "$w" ]] || return 1
    if [[ -z "$bw" ]] || awk -v a="$w" -v b="$bw" 'BEGIN { exit !(a < b) }'; then bw=$w bc=$c; fi
    (( k > bk )) && bk=$k
  done
  echo "$bw $bc $bk"
}

# best_in_turns N PREPARE SCRIPT... -- ARGS...: each sh -c SCRIPT (given ARGS as $0, $1,
# ...) run N times, the scripts taking turns, so that each meets the same moments of
# whatever else the machine runs; sh -c PREPARE runs before every run, untimed (removing
# a large file that is on disk costs a tenth of a second or more here). Prints one
# "WALL CPU KILOBYTES" line per script, the best as best_of_three picks it; with
# TURNS_VERBOSE set, every run's wall clock on standard error as well.
best_in_turns() {
  local n=$1 prepare=$2
  shift 2
  local scripts=()
  while [[ $1 != -- ]]; do
    scripts+=("$1")
    shift
  done
  shift
  local count=${#scripts[@]} i r w c k
  local bw=() bc=() bk=()
  for ((r = 0; r < n; r++)); do
    for ((i = 0; i < count; i++)); do
      sh -c "$prepare" "$@" || return 1
      read -r w c k < <(measure sh -c "${scripts[i]}" "$@") || return 1
      [[ -n "${TURNS_VERBOSE:-}" ]] && echo "turn $r script $i: $w" >&2
      [[ -n "$w" ]] || return 1
      if [[ -z "${bw[i]:-}" ]] || awk -v a="$w" -v b="${bw[i]}" 'BEGIN { exit !(a < b) }'; then
        bw[i]=$w bc[i]=$c
      fi
      (( k > ${bk[i]:-0} )) && bk[i]=$k
    done
  done
  for ((i = 0; i < count; i++)); do echo "${bw[i]} ${bc[i]} ${bk[i]}"; done
}

# cached_as_read FILE...: drops the files from the page cache and reads them back, so
# that every program measured starts from the same warm cache, and that cache is the one
# a file read from disk gets. A file the generator has just written sits in the cache in
# the small pieces its writes made; read back, the system caches it in large pieces
# where it can, which a mapping reads with far fewer page faults.
cached_as_read() {
  local f
  for f in "$@"; do
    sync "$f"
    dd if="$f" iflag=nocache count=0 status=none 2> /dev/null || true  # not every file system can drop them
    cat "$f" > /dev/null
  done
}
