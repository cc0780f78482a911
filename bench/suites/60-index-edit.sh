#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# 1,000 random edits of an indexed long-integer value on an index of 1,000,000 entries
# and on one of 1,000 (in memory, leaves filled as Jet fills them): the entry moved to
# its new place, pages split and emptied. Target: the cost within 2x of the small one's.
set -euo pipefail
bench="$BENCH_BUILD/bench/index_edit_bench"
[[ -x "$bench" ]] || bench="$BENCH_BUILD/index_edit_bench"
"$bench" 1000 7 | sed 's/^/  /'
