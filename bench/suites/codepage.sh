#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Code page decode/encode throughput beside iconv.
set -euo pipefail
"$BENCH_BUILD/bench/codepage_bench"
