#!/usr/bin/env bash
# TNhaplotyper's CPU time at -t 1 beside freebayes' on a 30x/30x somatic
# pair (default one 2 Mb contig), the two run back to back in each of
# QM_BENCH_ROUNDS rounds (3): each run's wall and CPU seconds, peak MB and
# the load average as it started, then the medians. Target: TNhaplotyper's
# median CPU at most freebayes'.
#   bench/tnhaplotyper_cpu_vs_freebayes.sh [build-dir] [data-dir] [contig-length]
# data-dir keeps the pair (bench_common.sh's qm_somatic_pair; a folder that
# already holds a harness pair is taken as it is). QM_BENCH_BASE_DRIVER (a
# driver of another build, e.g. before a change) also runs in each round,
# and its VCF records must equal this driver's. The -t 8 run's records must
# equal the -t 1 run's. Records are compared without the header lines, which
# hold the command line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
qm_need freebayes
qm_somatic_bench_args "${1:-build}" "${2:-${1:-build}/tnhaplotyper-cpu-data}" "${3:-2000000}"
rounds=${QM_BENCH_ROUNDS:-3}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "QM_BENCH_ROUNDS must be a positive count" >&2; exit 1; }
base=${QM_BENCH_BASE_DRIVER:-}
[[ -z $base || -x $base ]] || { echo "QM_BENCH_BASE_DRIVER $base is no program" >&2; exit 1; }
work=$data/cpu-runs
mkdir -p "$work"
ref=$pair/ref.fa tumor=$pair/tumor.bam normal=$pair/normal.bam
tn() {  # DRIVER THREADS OUT
  echo "$1 -t $2 -r $ref -i $tumor -i $normal --algo TNhaplotyper --tumor_sample tumor --normal_sample normal $3"
}
records() { zcat "$1" | grep -v '^#'; }

rows=$work/rows.txt
: > "$rows"
echo "name wall_s cpu_s peak_MB load"
for ((r = 1; r <= rounds; r++)); do
  if [[ -n $base ]]; then qm_timed_row "$work" base_t1 "$(tn "$base" 1 "$work/base_t1.vcf.gz")" | tee -a "$rows"; fi
  qm_timed_row "$work" ours_t1 "$(tn "$driver" 1 "$work/ours_t1.vcf.gz")" | tee -a "$rows"
  qm_timed_row "$work" freebayes "freebayes -f $ref --pooled-continuous -F 0.03 -C 2 $tumor $normal" | tee -a "$rows"
done
qm_timed_row "$work" ours_t8 "$(tn "$driver" 8 "$work/ours_t8.vcf.gz")"
echo "medians of $rounds (cpu_s, wall_s, load):"
python3 - "$rows" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    name, wall, cpu, _, load = line.split()
    runs.setdefault(name, []).append((float(cpu), float(wall), float(load)))
for name, v in runs.items():
    print("  %s cpu %.2f wall %.2f load %.2f" % (name, *(statistics.median(x[i] for x in v) for i in range(3))))
if "freebayes" in runs:
    cpu = lambda n: statistics.median(x[0] for x in runs[n])
    print("  ours_t1 / freebayes CPU: %.2f (target at most 1)" % (cpu("ours_t1") / cpu("freebayes")))
PY
same=0
cmp -s <(records "$work/ours_t1.vcf.gz") <(records "$work/ours_t8.vcf.gz") || { echo "records differ at -t 1 and -t 8" >&2; same=1; }
if [[ -n $base ]]; then
  cmp -s <(records "$work/base_t1.vcf.gz") <(records "$work/ours_t1.vcf.gz") ||
    { echo "records differ from those of QM_BENCH_BASE_DRIVER" >&2; same=1; }
fi
[[ $same == 0 ]] && echo "records: the same at -t 1 and -t 8${base:+, and the same as the base driver}"
exit $same
