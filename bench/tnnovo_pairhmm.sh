#!/usr/bin/env bash
# Kelsomir's small-variant caller (without its structural-variant stage) on
# a somatic harness pair (20 Mb by default) at -t 1 and -t 8: the shares of
# the run's CPU time in the "pairhmm", "realign", "build_variants" and
# "calc_region" timers, pair-HMM cells per CPU second of the "pairhmm" timer
# beside the Haplotyper's on the tumour BAM (target: within 10%), and the
# 1 -> 8 speed-up of the pair-HMM step (target at least 5x).
#   bench/tnnovo_pairhmm.sh [build-dir] [data-dir] [contig-length]
# The same pair as bench/tnhaplotyper_region_calc.sh (shared data-dir by
# default), which does the work; its settings (QM_BENCH_THREADS,
# QM_BENCH_PAIR, QM_BENCH_INTERVAL) apply. A quick check on a slice:
#   QM_BENCH_THREADS="1 4" QM_BENCH_PAIR=/path/to/pair QM_BENCH_INTERVAL=s1:1-200000 bench/tnnovo_pairhmm.sh build
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
QM_BENCH_ALGO=Kelsomir exec bash "$here/tnhaplotyper_region_calc.sh" "$build" "${2:-$build/tnhaplotyper-calc-data}" \
  "${3:-20000000}"
