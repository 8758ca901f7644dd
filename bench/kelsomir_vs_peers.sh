#!/usr/bin/env bash
# Kelsomir's small-variant calls (--disable_detector sv) on a somatic harness
# pair (default 20 Mb, tumour and normal 30x) beside the harness's bcftools
# and freebayes tumour-normal commands and TNhaplotyper2 on the same pair:
# SNV and indel F1, CPU seconds per Mb, wall time at -t 1 and -t N, peak
# RSS, and the shares of the "pairhmm", "assemble_region", "calc_region" and
# "call_region" timers in the -t 1 run's CPU time. Kelsomir runs once at
# each thread count, TNhaplotyper2 once at -t N.
# Targets: at -t 1 no more CPU per Mb than freebayes; 1 -> 8 speed-up at
# least 5x.
#   bench/kelsomir_vs_peers.sh [build-dir] [work-dir] [threads]
# work-dir keeps the simulated pair (the QM_SOMATIC_* settings of
# scripts/truth/run_somatic.sh apply; the contigs default to 20 Mb here,
# e.g. QM_SOMATIC_CONTIGS="s1:200000" for a quick check). The load average
# is printed beside the figures: they mean little on a busy machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
qm_somatic_peer_bench_args kelsomir "$@"
export QM_SOMATIC_TUMOR_DEPTH=${QM_SOMATIC_TUMOR_DEPTH:-30} QM_SOMATIC_NORMAL_DEPTH=${QM_SOMATIC_NORMAL_DEPTH:-30}
mkdir -p "$work"
timers="$work/kelsomir_t1.err"
pair="-r {ref} -i {tumor} -i {normal}"
kelsomir="--algo Kelsomir --tumor_sample tumor --normal_sample normal --disable_detector sv {out}"
echo "load before: $(uptime | sed 's/.*load average: //')"
bash "$here/../scripts/truth/run_somatic.sh" "$work" \
  "tnhaplotyper2=$driver -t $threads $pair --algo TNhaplotyper2 --tumor_sample tumor --normal_sample normal {out}" \
  "kelsomir_t1=$driver -t 1 $pair $kelsomir 2> '$timers'" \
  "kelsomir_tN=$driver -t $threads $pair $kelsomir" > "$work.log" 2>&1 ||
  { tail -20 "$work.log" >&2; exit 1; }
echo "load after: $(uptime | sed 's/.*load average: //')"
qm_somatic_caller_report "$work" "$timers" "$threads" kelsomir_t1 kelsomir_tN tnhaplotyper2 \
  timers=pairhmm,assemble_region,calc_region,call_region
