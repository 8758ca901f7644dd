#!/usr/bin/env bash
# TNhaplotyper's active regions and assembled haplotypes on the small somatic
# harness slice (made here if missing), before any likelihood, held against
# the planted truth by scripts/truth/check_active_regions.py (the figures per
# allele-fraction bin, the active bases per Mb, the germline het share). Every
# region comes from a dbgloc=*#1 run (the "@" lines alone: the run
# tests/truth/tnhaplotyper_pair_run.sh makes in WORKDIR once per test run,
# made here if missing); the haplotype dumps from a run at level 4 on the
# planted sites only, since at level 4 the assemblers also dump their graphs,
# about 10 kB per base of a whole genome; the germline share without the
# normal from a tumour-only run. Only the lines the checker reads are kept.
# The level-4 run reads the planted sites padded by 1.5 kb, not the whole
# pair: its regions and dumps there are the ones a whole run prints (the
# padding spans several regions either side), at a third of the work.
#   tests/truth/tnhaplotyper_region_truth.sh WORKDIR DRIVER
set -euo pipefail
work=${1:?usage: tnhaplotyper_region_truth.sh WORKDIR DRIVER}
driver=${2:?usage: tnhaplotyper_region_truth.sh WORKDIR DRIVER}
here=$(cd "$(dirname "$0")" && pwd)
data=$work/data
if [ ! -s "$data/normal.bam.bai" ]; then
  QM_SOMATIC_CONTIGS=${QM_SOMATIC_CONTIGS:-"c1:300000 c2:200000"} QM_SOMATIC_PEERS= QM_SOMATIC_THREADS=2 \
    bash "$here/../../scripts/truth/run_somatic.sh" "$work"
fi
out=$work/tnhaplotyper_regions
rm -rf "$out"
mkdir -p "$out"
threads=${QM_TRUTH_THREADS:-2}
sites=$(zcat "$data/somatic.vcf.gz" | awk -F'\t' '!/^#/ {printf "%s%s:%d-%d", n++ ? "," : "", $1, $2, $2 + length($4) - 1}')
# run NAME DBGLOC DRIVER-WORDS...: the run's kept debug lines in NAME.log.
run() {
  local name=$1 dbgloc=$2
  shift 2
  set +e
  dbgloc=$dbgloc "$driver" -t "$threads" -r "$data/ref.fa" "$@" 2>&1 > /dev/null |
    grep -aE '^(@|haplotype after assembleReads:|[0-9]+ : bases=)' > "$out/$name.log"
  local status=${PIPESTATUS[0]}
  set -e
  if [ "$status" != 0 ]; then
    echo "TNhaplotyper ($name) failed with status $status" >&2
    exit 1
  fi
}
pair=(-i "$data/tumor.bam" -i "$data/normal.bam" --algo TNhaplotyper --tumor_sample tumor --normal_sample normal)
[ -e "$work/tnhaplotyper_pair/done" ] || bash "$here/tnhaplotyper_pair_run.sh" "$work" "$driver"
run haplotypes "$sites#4" --interval "$data/somatic.vcf.gz" --interval_padding 1500 "${pair[@]}" \
  "$out/haplotypes.vcf.gz"
run tumor '*#1' -i "$data/tumor.bam" --algo TNhaplotyper --tumor_sample tumor "$out/tumor.vcf.gz"
python3 "$here/../../scripts/truth/check_active_regions.py" --log "$work/tnhaplotyper_pair/regions.log" \
  --log "$out/haplotypes.log" \
  --tumor-only-log "$out/tumor.log" --ref "$data/ref.fa" --somatic "$data/somatic.vcf.gz" \
  --germline "$data/germline.vcf.gz" --json "$out/figures.json"
