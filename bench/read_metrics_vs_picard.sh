#!/usr/bin/env bash
# The six read-level metrics algos in one driver pass (AlignmentStat,
# MeanQualityByCycle, QualDistribution, BaseDistributionByCycle,
# QualityYield, InsertSizeMetricAlgo), WgsMetricsAlgo, HsMetricAlgo, GCBias
# and SequenceArtifactMetricsAlgo at -t 1 and -t 8, beside
# `PicardCommandLine CollectMultipleMetrics` with the eight matching programs
# in its one pass plus `CollectWgsMetrics` and `CollectHsMetrics` (which that
# pass cannot run), on the duplicate-marking benchmark's BAM. Prints wall
# times, peak resident memory and Picard's time over ours (the speed-up),
# then what SequenceArtifactMetricsAlgo (context size 1) adds to the peak
# memory of the pass, and the peak of GCBias over a region at the far end of
# a 200 Mb contig beside the same run over its start.
#   bench/read_metrics_vs_picard.sh [build-dir] [data-dir] [pairs] [genome-length]
# data-dir, pairs and genome-length as for bench/dedup_vs_samtools_picard.sh,
# whose cached input this shares; QM_BENCH_THREADS sets the thread counts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/dedup-data}
pairs=${3:-5000000}
genome=${4:-50000000}
read -r -a threads <<< "${QM_BENCH_THREADS:-1 8}"
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
qm_need samtools PicardCommandLine
command -v Rscript > /dev/null || { echo "R not installed: Picard's chart tools need it" >&2; exit 1; }
qm_dedup_data "$data" "$pairs" "$genome"
ref="$data/ref.fa"
in="$data/in.bam"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[[ -s ${ref%.fa}.dict ]] || samtools dict -o "${ref%.fa}.dict" "$ref"
cat "$in" "$ref" > /dev/null
python3 "$here/../scripts/synth_intervals.py" "$ref" 7 "$work/targets.interval_list" "$work/baits.interval_list"
python3 "$here/../scripts/synth_vcf.py" "$ref" 7 3000 "$work/calls.vcf" "$work/dbsnp.vcf"
bgzip -f "$work/dbsnp.vcf" && tabix -f -p vcf "$work/dbsnp.vcf.gz"

timed() { qm_timed "$work" "$1"; }

algos="--algo AlignmentStat $work/as.txt --algo MeanQualityByCycle $work/mq.txt --algo QualDistribution $work/qd.txt"
algos+=" --algo BaseDistributionByCycle $work/bd.txt --algo QualityYield $work/qy.txt"
algos+=" --algo InsertSizeMetricAlgo $work/is.txt --algo WgsMetricsAlgo $work/wgs.txt"
algos+=" --algo HsMetricAlgo --targets_list $work/targets.interval_list --baits_list $work/baits.interval_list $work/hs.txt"
algos+=" --algo GCBias --summary $work/gcs.txt $work/gc.txt"
artifact="--algo SequenceArtifactMetricsAlgo --dbsnp $work/dbsnp.vcf.gz $work/sa"
read -r pwall pmem < <(timed "PicardCommandLine CollectMultipleMetrics I=$in O=$work/picard R=$ref VALIDATION_STRINGENCY=SILENT \
  PROGRAM=null PROGRAM=CollectAlignmentSummaryMetrics PROGRAM=MeanQualityByCycle \
  PROGRAM=QualityScoreDistribution PROGRAM=CollectBaseDistributionByCycle PROGRAM=CollectQualityYieldMetrics \
  PROGRAM=CollectInsertSizeMetrics PROGRAM=CollectGcBiasMetrics PROGRAM=CollectSequencingArtifactMetrics \
  DB_SNP=$work/dbsnp.vcf.gz")
read -r hwall hmem < <(timed "PicardCommandLine CollectHsMetrics I=$in O=$work/picard.hs R=$ref VALIDATION_STRINGENCY=SILENT \
  BAIT_INTERVALS=$work/baits.interval_list TARGET_INTERVALS=$work/targets.interval_list")
read -r wwall wmem < <(timed "PicardCommandLine CollectWgsMetrics I=$in O=$work/picard.wgs R=$ref VALIDATION_STRINGENCY=SILENT")
pwall=$(python3 -c "print($pwall + $wwall + $hwall)")
pmem=$(( pmem > wmem ? pmem : wmem ))
pmem=$(( pmem > hmem ? pmem : hmem ))
printf '%-22s %9s %9s %12s\n' run seconds peak-MB picard/ours
printf '%-22s %9.2f %9d %12s\n' "Picard (three runs)" "$pwall" "$pmem" "-"
for n in "${threads[@]}"; do
  read -r wall mem < <(timed "$driver -t $n -r $ref -i $in $algos $artifact")
  printf '%-22s %9.2f %9d %12.2f\n' "driver -t $n" "$wall" "$mem" "$(python3 -c "print($pwall / $wall)")"
  read -r _ bare < <(timed "$driver -t $n -r $ref -i $in $algos")
  printf '%-22s %9s %9d %12s\n' "  artifacts add" "" "$(( mem - bare ))" "(< 100)"
done

# GCBias and AlignmentStat over 1 Mb at the start and at the end of a 200 Mb
# contig: the reference and window table of a step must not reach back to the
# contig's first base.
big="$data/big200"
if [[ ! -s $big/in.bam.bai ]]; then
  mkdir -p "$big"
  python3 - "$big" <<'PY'
import random, sys
d = sys.argv[1]
rng = random.Random(5)
block = "".join(rng.choice("ACGT") for _ in range(99960))  # whole lines of 60
n = 200_000_000
with open(f"{d}/ref.fa", "w") as f:
    f.write(">big\n")
    for i in range(0, n, 99960):
        s = block[: min(99960, n - i)]
        f.write("\n".join(s[k:k + 60] for k in range(0, len(s), 60)) + "\n")
with open(f"{d}/in.sam", "w") as f:
    f.write(f"@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:big\tLN:{n}\n@RG\tID:g\tSM:s\tLB:l\n")
    for start in (1000, n - 1_000_000):
        for k in range(20000):
            pos = start + k * 45
            seq = block[(pos - 1) % 99960:][:100]
            if len(seq) < 100:
                continue
            f.write(f"r{start}_{k}\t0\tbig\t{pos}\t60\t100M\t*\t0\t0\t{seq}\t{'I' * 100}\tRG:Z:g\n")
PY
  samtools faidx "$big/ref.fa"
  samtools view -b -o "$big/in.bam" "$big/in.sam" && samtools index "$big/in.bam" && rm -f "$big/in.sam"
fi
for region in big:1-1000000 big:199000001-200000000; do
  read -r wall mem < <(timed "$driver -t 8 -r $big/ref.fa -i $big/in.bam --interval $region --algo GCBias --summary $work/bs.txt $work/bg.txt")
  printf '%-32s %9.2f %9d\n' "GCBias $region" "$wall" "$mem"
  read -r wall mem < <(timed "$driver -t 8 -r $big/ref.fa -i $big/in.bam --interval $region --algo AlignmentStat $work/ba.txt")
  printf '%-32s %9.2f %9d\n' "AlignmentStat $region" "$wall" "$mem"
done
echo "target: picard/ours at least 10 at -t 8; load average $(cut -d' ' -f1-3 /proc/loadavg)"
