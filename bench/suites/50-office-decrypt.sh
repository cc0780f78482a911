#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Page decryption of each kind of Office encryption over the encrypted fixtures' pages,
# pinned to one core, beside a plain page copy and bare AES in the same run.
# Target: every kind at 300 MB/s or more, so that an encrypted file reads at nearly the
# speed of a plain one.
set -euo pipefail
fixtures="$BENCH_SHARED/fixtures/ace"
if [[ ! -d "$fixtures" ]]; then
  echo "office-decrypt: $fixtures not found; skipped"
  exit 0
fi
bench="$BENCH_BUILD/bench/office_decrypt_bench"
[[ -x "$bench" ]] || bench="$BENCH_BUILD/office_decrypt_bench"
taskset -c 0 "$bench" "$fixtures"
