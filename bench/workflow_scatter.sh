#!/usr/bin/env bash
# The germline road of the scatter workflow (workflows/quillmar: LocusCollector,
# Dedup, QualCal, Haplotyper in gVCF and variant mode) on a 20 Mb genome cut
# into 4 pieces, run by snakemake as jobs of 2 threads on 8 cores (4 at
# once), against the same algos in one process of 8 threads each
# (scripts/workflow_one_process.sh). Prints both wall times, their ratio
# (the target: 1.2 or less) and the load average beside each, and fails
# when an output differs (scripts/workflow_compare.sh).
#   bench/workflow_scatter.sh [build-dir] [data-dir]
# data-dir (default build-dir/workflow-scatter-data) caches the input: one
# sample at QM_BENCH_DEPTH (default 20) over contigs w1:9000000
# w2:6000000 w3:5000000, aligned with bwa (scripts/workflow_inputs.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Absolute paths: snakemake runs in its own folder (-d).
build=$(realpath "${1:-build}")
data=${2:-$build/workflow-scatter-data}
mkdir -p "$data"
data=$(realpath "$data")
depth=${QM_BENCH_DEPTH:-20}
driver=$(realpath "$build/src/driver")
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
source "$here/bench_common.sh"
qm_need snakemake samtools bgzip bwa dwgsim
size=5000000

echo "inputs in $data (made once; this takes a while)" >&2
QM_WORKFLOW_THREADS=8 bash "$here/../scripts/workflow_inputs.sh" "$data" "$size" "$depth" 0 \
  w1:9000000 w2:6000000 w3:5000000
pieces=$(python3 "$here/../workflows/quillmar/scripts/shards.py" "$data/ref.fa.fai" "$size" | wc -l)
work=$(mktemp -d "$build/workflow-scatter.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/one" "$work/flow"

load() { cut -d' ' -f1-3 /proc/loadavg; }
load_one=$(load)
read -r one_wall one_mb < <(qm_timed "$work/one" "bash '$here/../scripts/workflow_one_process.sh' '$driver' 8 \
  '$data/ref.fa' '$data/known.vcf.gz' '$work/whole' Haplotyper '' normal='$data/normal.bam'")
cat > "$work/flow/config.yaml" <<EOF
driver: $driver
reference: $data/ref.fa
samples:
  normal: $data/normal.bam
known_sites: [$data/known.vcf.gz]
output: $work/out
shard_size: $size
threads: 2
callers: [Haplotyper]
joint: false
EOF
load_flow=$(load)
read -r flow_wall flow_mb < <(qm_timed "$work/flow" "snakemake -s '$here/../workflows/quillmar/Snakefile' \
  --configfile '$work/flow/config.yaml' -d '$work/flow' -j 8")
bash "$here/../scripts/workflow_compare.sh" "$work/out" "$work/whole" Haplotyper "" normal

printf 'germline road, 20 Mb at %sx, %d pieces\n' "$depth" "$pieces"
printf '%-36s %9s %9s  %s\n' run wall_s peak_MB "load avg (1/5/15 min) at start"
printf '%-36s %9.1f %9s  %s\n' "one process, 8 threads per step" "$one_wall" "$one_mb" "$load_one"
printf '%-36s %9.1f %9s  %s\n' "snakemake -j 8, 4 jobs of 2 threads" "$flow_wall" "$flow_mb" "$load_flow"
ratio=$(python3 -c "print('%.2f' % ($flow_wall / $one_wall))")
echo "workflow / one process: $ratio (target 1.2 or less); outputs identical"
