#!/usr/bin/env bash
# Kelsomir's small-variant caller on a somatic harness pair (30x tumour and
# normal, 20 Mb or more) beside `samtools mpileup` of the same pair: the CPU
# seconds per Mb of its locus pass (the "calc" timer) against mpileup's, the
# regions per second and the shares of "assemble_region", "fg_assemble" and
# "trim_region" in the run's CPU time, at -t 1 and -t 8 (QM_BENCH_THREADS),
# with the load average beside each run. The structural-variant detector is
# off: only the small-variant caller is timed. Target: the locus pass costs
# less CPU per Mb than samtools mpileup. Arguments and settings as
# bench/tnhaplotyper_regions_vs_mpileup.sh, which it runs:
#   bench/tnnovo_activity_vs_mpileup.sh [build-dir] [data-dir] [contig-length]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
QM_BENCH_ALGO="Kelsomir --tumor_sample tumor --normal_sample normal --disable_detector sv" \
  exec bash "$here/tnhaplotyper_regions_vs_mpileup.sh" "$@"
