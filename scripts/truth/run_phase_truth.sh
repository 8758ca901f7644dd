#!/usr/bin/env bash
# The phasing truth harness: the germline harness's slice and phased truth,
# long reads simulated from the truth's two haplotypes and aligned with
# minimap2, the germline harness's 2x150 reads, and every phaser's phase
# sets scored against the truth by compare_phase.py.
#
#   scripts/truth/run_phase_truth.sh WORKDIR [DRIVER]
#
# DRIVER is the driver binary (build/src/driver). WORKDIR/data holds, made
# once and kept while its settings stay: ref.fa, truth.vcf.gz and
# confident.bed (links to the germline harness's data), short.bam (its 2x150
# reads), hap1.fa and hap2.fa (bcftools consensus -H 1 / -H 2), long.bam
# (reads h1_... and h2_..., minimap2 -ax map-hifi) and input.vcf.gz (the
# truth with GT unphased). Scores go to WORKDIR/phase_scores.tsv, one line
# per phaser and BAM, blocks cut at the reference's N runs (no read crosses
# them: compare_phase.py --gaps); then the acceptance checks, each PASS or
# FAIL; the status is 1 when one fails.
#
# Settings (environment): QM_PHASE_GERMLINE (a germline harness data folder
# to reuse; by default scripts/truth/run_truth.sh makes one in
# WORKDIR/germline), QM_PHASE_SEED (11), QM_PHASE_DEPTH (30, long reads in
# all, half from each haplotype), QM_PHASE_LENGTH (15000:5000, long read
# length mean:sd), QM_PHASE_THREADS (8), QM_PHASE_IDENTITY (1: run the
# thread and shard-layout checks; 0 skips them), QM_PHASE_DATA_ONLY (1:
# stop once WORKDIR/data is made, for the benchmark).
set -euo pipefail
work=${1:?usage: run_phase_truth.sh WORKDIR [DRIVER]}
here=$(cd "$(dirname "$0")" && pwd)
driver=${2:-$here/../../build/src/driver}
seed=${QM_PHASE_SEED:-11}
depth=${QM_PHASE_DEPTH:-30}
length=${QM_PHASE_LENGTH:-15000:5000}
threads=${QM_PHASE_THREADS:-8}
identity=${QM_PHASE_IDENTITY:-1}
data="$work/data"
mkdir -p "$data"
work=$(cd "$work" && pwd)
data="$work/data"

fail() { echo "run_phase_truth: $*" >&2; exit 1; }
need() { command -v "$1" > /dev/null || fail "$1 is not installed (scripts/install-deps.sh brings it)"; }
for tool in samtools bcftools bgzip tabix minimap2 python3; do need "$tool"; done
[ -x "$driver" ] || fail "no driver at $driver"

germline=${QM_PHASE_GERMLINE:-}
if [ -z "$germline" ]; then
  QM_TRUTH_PEERS="" bash "$here/run_truth.sh" "$work/germline" > /dev/null
  germline="$work/germline/data"
fi
germline=$(cd "$germline" && pwd)
for f in ref.fa ref.fa.fai truth.vcf.gz truth.vcf.gz.tbi confident.bed reads.bam reads.bam.bai; do
  [ -s "$germline/$f" ] || fail "the germline data lacks $f: $germline"
done

settings="germline=$germline seed=$seed depth=$depth length=$length"
if [ ! -s "$data/long.bam.bai" ] || [ "$(cat "$data/settings" 2> /dev/null)" != "$settings" ]; then
  rm -rf "${data:?}"/*
  for f in ref.fa ref.fa.fai truth.vcf.gz truth.vcf.gz.tbi confident.bed; do ln -s "$germline/$f" "$data/$f"; done
  ln -s "$germline/reads.bam" "$data/short.bam"
  ln -s "$germline/reads.bam.bai" "$data/short.bam.bai"
  for hap in 1 2; do
    bcftools consensus -H "$hap" -f "$data/ref.fa" -o "$data/hap$hap.fa" "$data/truth.vcf.gz" 2> "$data/consensus$hap.log" \
      || fail "bcftools consensus -H $hap failed: $(tail -3 "$data/consensus$hap.log")"
  done
  half=$(awk "BEGIN { printf \"%.17g\\n\", $depth / 2 }")
  # The two haplotypes' reads side by side (each has its own seed), then
  # one after the other into the file.
  pids=()
  for hap in 1 2; do
    python3 "$here/simulate_long_reads.py" "$data/hap$hap.fa" $((seed * 100 + hap)) "$half" "h${hap}_" accurate "$length" \
      > "$data/long$hap.fq" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || fail "simulate_long_reads.py failed"; done
  cat "$data/long1.fq" "$data/long2.fq" | gzip -n > "$data/long.fq.gz"
  rm -f "$data/long1.fq" "$data/long2.fq"
  sample=$(bcftools query -l "$data/truth.vcf.gz" | head -1)
  (cd "$data" && minimap2 -ax map-hifi -t "$threads" -R "@RG\tID:lr1\tSM:$sample" ref.fa long.fq.gz 2> minimap2.log \
    | samtools sort --no-PG -@2 -o long.bam - 2> sort.log) || fail "minimap2 or samtools sort failed (see $data)"
  samtools index "$data/long.bam"
  rm -f "$data/long.fq.gz"
  # Every GT unphased: the phasers start from genotypes alone.
  zcat "$data/truth.vcf.gz" | awk 'BEGIN { FS = OFS = "\t" } /^#/ { print; next } { gsub(/\|/, "/", $10); print }' \
    | bgzip -c > "$data/input.vcf.gz"
  tabix -f -p vcf "$data/input.vcf.gz"
  echo "$settings" > "$data/settings"
fi

[ "${QM_PHASE_DATA_ONLY:-0}" = 1 ] && exit 0

scores="$work/phase_scores.tsv"
compare() {  # name calls format
  python3 "$here/compare_phase.py" --truth "$data/truth.vcf.gz" --bed "$data/confident.bed" --calls "$2" \
    --format "$3" --gaps "$data/ref.fa" --name "$1" --json "$work/$1.json"
}
timed() {  # name command...: runs it, its wall seconds into WORKDIR/name.seconds
  local name=$1 start
  shift
  start=$(date +%s.%N)
  "$@" > "$work/$name.log" 2>&1 || fail "$name failed (see $work/$name.log)"
  awk -v start="$start" -v end="$(date +%s.%N)" 'BEGIN { printf "%.2f\n", end - start }' > "$work/$name.seconds"
}
phaser() {  # name bam threads [driver options...]
  local name=$1 bam=$2 t=$3
  shift 3
  rm -f "$work/$name.vcf.gz" "$work/$name.vcf.gz.tbi"
  timed "$name" "$driver" -t "$t" "$@" -r "$data/ref.fa" -i "$bam" --algo VariantPhaser -v "$data/input.vcf.gz" \
    --out_ext "$work/$name.ext.vcf.gz" "$work/$name.vcf.gz"
}

echo -e "name\ttruth_snps\tphased\tphased_frac\tpairs\tswitches\tswitch_rate\tflips\tblocks\tn50\tseconds" > "$scores"
for kind in long short; do
  bam="$data/$kind.bam"
  phaser "vp_$kind" "$bam" "$threads"
  timed "sp_$kind" samtools phase "$bam"
  cp "$work/sp_$kind.log" "$work/sp_$kind.phase"
  echo -e "$(compare "vp_$kind" "$work/vp_$kind.vcf.gz" vcf)\t$(cat "$work/vp_$kind.seconds")" >> "$scores"
  echo -e "$(compare "sp_$kind" "$work/sp_$kind.phase" samtools)\t$(cat "$work/sp_$kind.seconds")" >> "$scores"
done
rm -f "$work/hc_short.g.vcf.gz"
timed hc_short "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/short.bam" --algo Haplotyper --emit_mode gvcf \
  "$work/hc_short.g.vcf.gz"
echo -e "$(compare hc_short "$work/hc_short.g.vcf.gz" pgt)\t$(cat "$work/hc_short.seconds")" >> "$scores"

# Reads tagged from VariantPhaser's long-read phase sets.
timed tag_long "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/long.bam" \
  --read_filter "PhasedReadFilter,phased_vcf=$work/vp_long.vcf.gz,phase_select=tag" --algo ReadWriter "$work/tagged.bam"
tagged=$(python3 "$here/compare_phase.py" --reads "$work/tagged.bam" --name vp_long)

checks="$work/phase_checks.txt"
: > "$checks"
check() {  # description, then a python expression over the scores s[name][figure]
  local verdict
  verdict=$(python3 - "$work" "$2" << 'EOF'
import json, sys, glob, os
s = {os.path.basename(p)[:-5]: json.load(open(p)) for p in glob.glob(os.path.join(sys.argv[1], "*.json"))}
print("PASS" if eval(sys.argv[2]) else "FAIL")
EOF
  )
  echo -e "$verdict\t$1" >> "$checks"
}
check "long: switch rate <= samtools phase + 0.001" "s['vp_long']['switch_rate'] <= s['sp_long']['switch_rate'] + 0.001"
check "long: N50 >= 0.9 x samtools phase" "s['vp_long']['n50'] >= 0.9 * s['sp_long']['n50']"
check "long: phased fraction >= samtools phase - 0.01" "s['vp_long']['phased_frac'] >= s['sp_long']['phased_frac'] - 0.01"
check "short: switch rate <= samtools phase" "s['vp_short']['switch_rate'] <= s['sp_short']['switch_rate']"
share=$(echo "$tagged" | awk -F'\t' '{ split($4, a, " "); print a[2] }')
echo -e "$([ "$(python3 -c "print($share >= 0.98)")" = True ] && echo PASS || echo FAIL)\ttagged long reads agree with their origin: $tagged" >> "$checks"

body() { zcat "$1" | grep -v '^##QuillmarCommandLine'; }
pass_if() { if "$@"; then echo PASS; else echo FAIL; fi; }
vcf_ok() {  # bcftools and tabix read it; its phase sets never interleave
  bcftools view -H "$1" > /dev/null 2>&1 && tabix -f -p vcf "$1" 2> /dev/null && zcat "$1" | python3 -c '
import sys
seen, last = set(), None
for line in sys.stdin:
    if line.startswith("#"):
        continue
    c = line.rstrip("\n").split("\t")
    ps = dict(zip(c[8].split(":"), c[9].split(":"))).get("PS")
    if ps is None or ps == ".":
        continue
    key = (c[0], ps)
    if key != last and key in seen:
        sys.exit(1)
    seen.add(key)
    last = key'
}
records() { zcat "$1" | grep -v '^#' | cut -f1-5; }
echo -e "$(pass_if vcf_ok "$work/vp_long.vcf.gz")\tlong: bcftools and tabix read the VCF; phase sets never interleave" >> "$checks"
echo -e "$(pass_if vcf_ok "$work/vp_long.ext.vcf.gz")\tlong: bcftools and tabix read the --out_ext VCF" >> "$checks"
echo -e "$(pass_if cmp -s <(records "$work/vp_long.vcf.gz") <(records "$data/input.vcf.gz"))\tlong: every input record once, in order" >> "$checks"

if [ "$identity" = 1 ]; then
  for t in 1 4 8; do
    [ "$t" = "$threads" ] && continue
    phaser "vp_long_t$t" "$data/long.bam" "$t"
    echo -e "$(pass_if cmp -s <(body "$work/vp_long_t$t.vcf.gz") <(body "$work/vp_long.vcf.gz"))\tlong: -t $t gives the -t $threads VCF" >> "$checks"
  done
  phaser vp_long_small "$data/long.bam" "$threads" --traverse_param 100000/1000
  echo -e "$(compare vp_long_small "$work/vp_long_small.vcf.gz" vcf)\t$(cat "$work/vp_long_small.seconds")" >> "$scores"
  echo -e "$(pass_if cmp -s <(records "$work/vp_long_small.vcf.gz") <(records "$data/input.vcf.gz"))\tlong, --traverse_param 100000/1000: every input record once, in order" >> "$checks"
  check "long, --traverse_param 100000/1000: switch rate rises by at most 0.002" "s['vp_long_small']['switch_rate'] <= s['vp_long']['switch_rate'] + 0.002"
  check "long, --traverse_param 100000/1000: N50 >= 0.9 x the default layout's" "s['vp_long_small']['n50'] >= 0.9 * s['vp_long']['n50']"
  echo -e "$(pass_if vcf_ok "$work/vp_long_small.vcf.gz")\tlong, --traverse_param 100000/1000: phase sets never interleave" >> "$checks"
fi

column -t -s $'\t' "$scores"
echo
cat "$checks"
! grep -q '^FAIL' "$checks"
