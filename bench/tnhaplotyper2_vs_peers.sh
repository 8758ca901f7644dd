#!/usr/bin/env bash
# TNhaplotyper2 on a somatic harness pair (default 20 Mb: tumour 60x,
# normal 30x) beside the harness's bcftools and freebayes tumour-normal
# commands on the same pair: SNV and indel F1, CPU seconds per Mb, wall time
# at -t 1 and -t N, peak RSS, and the shares of the "pairhmm",
# "assemble_region" and "call_region" timers in the -t 1 run's CPU time.
# Targets: at -t 1 no more CPU than freebayes; 1 -> 8 speed-up at least 5x.
#   bench/tnhaplotyper2_vs_peers.sh [build-dir] [work-dir] [threads]
# work-dir keeps the simulated pair (the QM_SOMATIC_* settings of
# scripts/truth/run_somatic.sh apply; the contigs default to 20 Mb here,
# e.g. QM_SOMATIC_CONTIGS="s1:200000" for a quick check). The load average
# is printed beside the figures: they mean little on a busy machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
qm_somatic_peer_bench_args tnhaplotyper2 "$@"
mkdir -p "$work"
timers="$work/tnhaplotyper2_t1.err"
common="-r {ref} -i {tumor} -i {normal} --algo TNhaplotyper2 --tumor_sample tumor --normal_sample normal {out}"
echo "load before: $(uptime | sed 's/.*load average: //')"
bash "$here/../scripts/truth/run_somatic.sh" "$work" \
  "tnhaplotyper2_t1=$driver -t 1 $common 2> '$timers'" \
  "tnhaplotyper2_tN=$driver -t $threads $common" > "$work.log" 2>&1 ||
  { tail -20 "$work.log" >&2; exit 1; }
echo "load after: $(uptime | sed 's/.*load average: //')"
qm_somatic_caller_report "$work" "$timers" "$threads" tnhaplotyper2_t1 tnhaplotyper2_tN
