#!/usr/bin/env bash
# Ferrovan beside freebayes and the Haplotyper on the same 30x BAM of the
# germline truth harness, measured as bench/haplotyper_vs_freebayes.sh
# measures the Haplotyper: CPU seconds per Mb (target: no more than
# freebayes), wall time at 1 and N threads (target: at least 5x at 8), peak
# RSS and the shares of the "pairhmm", "assemble_region", "realign" and
# "calc_inactive" timers.
#   bench/ferrovan_vs_freebayes.sh [build-dir] [truth-work-dir] [threads]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
QM_BENCH_CALLER=Ferrovan exec "$here/haplotyper_vs_freebayes.sh" "$@"
