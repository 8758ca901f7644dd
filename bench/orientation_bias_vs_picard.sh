#!/usr/bin/env bash
# OrientationBias at -t 1 and -t 8 beside Picard's
# CollectSequencingArtifactMetrics on the same tumour BAM: a 30x somatic
# harness slice of 20 Mb (scripts/truth/run_somatic.sh, made once and kept
# in data-dir) with planted oxidation artifacts (QM_SOMATIC_OXOG=1). Prints
# wall and CPU seconds and peak resident memory of each run with the load
# beside it, then Picard's wall over ours at both thread counts. Targets:
# faster than Picard at -t 1, at least 5x faster at -t 8.
#   bench/orientation_bias_vs_picard.sh [build-dir] [data-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/bench_common.sh
source "$here/bench_common.sh"
build=${1:-build}
work=${2:-$build/orientation-bench}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
for t in PicardCommandLine samtools bcftools python3; do
  command -v "$t" > /dev/null || { echo "$t not installed" >&2; exit 1; }
done
mkdir -p "$work"
data="$work/data"
if [[ ! -s $data/tumor_oxog.bam.bai ]]; then
  echo "making the 20 Mb harness slice in $work; this takes a while" >&2
  QM_SOMATIC_OXOG=1 QM_SOMATIC_CONTIGS="s1:12000000 s2:8000000" QM_SOMATIC_TUMOR_DEPTH=30 \
    QM_SOMATIC_NORMAL_DEPTH=30 QM_SOMATIC_PEERS="" bash "$here/../scripts/truth/run_somatic.sh" "$work" > "$work/make.log"
fi
[[ -s $data/ref.dict ]] || samtools dict -o "$data/ref.dict" "$data/ref.fa"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# run NAME COMMAND: prints "NAME wall cpu peak-MB load" (bench_common.sh).
run() { qm_timed_row "$tmp" "$1" "$2"; }

bam="$data/tumor_oxog.bam"
ob="$driver -r $data/ref.fa -i $bam"
echo "name wall_s cpu_s peak_MB load"
r1=$(run orientation_t1 "$ob -t 1 --algo OrientationBias --tumor_sample tumor $tmp/t1.tsv")
echo "$r1"
r8=$(run orientation_t8 "$ob -t 8 --algo OrientationBias --tumor_sample tumor $tmp/t8.tsv")
echo "$r8"
cmp -s "$tmp/t1.tsv" "$tmp/t8.tsv" || { echo "the -t 1 and -t 8 tables differ" >&2; exit 1; }
rp=$(run picard "PicardCommandLine CollectSequencingArtifactMetrics I=$bam R=$data/ref.fa O=$tmp/picard \
  MINIMUM_QUALITY_SCORE=20 MINIMUM_MAPPING_QUALITY=20")
echo "$rp"
python3 - "$r1" "$r8" "$rp" <<'PY'
import sys
w1, w8, wp = (float(a.split()[1]) for a in sys.argv[1:])
print("Picard / OrientationBias -t 1 wall: %.2f (target above 1)" % (wp / w1))
print("Picard / OrientationBias -t 8 wall: %.2f (target at least 5)" % (wp / w8))
PY
