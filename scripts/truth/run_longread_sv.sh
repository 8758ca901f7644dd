#!/usr/bin/env bash
# The long-read SV truth harness: a simulated genome slice with planted
# structural variants, long reads simulated from its two haplotypes and
# aligned with minimap2, and the SV calls of every caller scored against the
# truth.
#
#   scripts/truth/run_longread_sv.sh WORKDIR [NAME='COMMAND' ...]
#
# WORKDIR/data holds the slice, made once and kept while its settings stay
# (delete it to remake): ref.fa (contigs chr1, chr2, ... and one long-named
# decoy without SVs), truth.vcf.gz (phased; SVTYPE, SVLEN, END; insertions
# with their sequence, dispersed copies with INFO/SOURCE, the translocation
# as four BND records), hap1.fa, hap2.fa, confident.bed, reads.fq.gz and
# reads.bam (minimap2 -ax map-hifi -Y, read group lr1 of sample "sample").
# Each NAME='COMMAND' runs with {ref}, {bam}, {out} (a VCF or VCF.gz to
# write) and {threads} replaced, e.g.
#   'quillmar=build/src/driver -t {threads} -r {ref} -i {bam} --algo LongReadSV {out}'
# and is scored by compare_sv.py (--longread: deletions and insertions of 50
# bases and more) into WORKDIR/sv_scores.tsv, its wall and CPU time and
# peak memory into WORKDIR/sv_resources.tsv. The peers, for example:
#   'sniffles=sniffles --input {bam} --vcf {vcf} --reference {ref} --threads {threads}'
#   'cutesv=w=$(mktemp -d) && cuteSV {bam} {ref} {vcf} $w --genotype -t {threads}'
#   'delly=delly lr -y pb -g {ref} -o {bcf} {bam}'
# ({vcf} and {bcf}: the output path ending in .vcf or .bcf instead of
# .vcf.gz; whichever of the three was written is scored).
#
# Settings (environment): QM_LRSV_SEED (5), QM_LRSV_CONTIGS ("chr1:250000
# chr2:200000"; the decoy chrUn_decoy_sequence_1 of 50 kb is added),
# QM_LRSV_DEPTH (20, in all; half from each haplotype), QM_LRSV_PROFILE
# (accurate or noisy), QM_LRSV_THREADS (nproc).
set -euo pipefail
work=${1:?usage: run_longread_sv.sh WORKDIR [NAME=COMMAND ...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
seed=${QM_LRSV_SEED:-5}
read -r -a contigs <<< "${QM_LRSV_CONTIGS:-chr1:250000 chr2:200000}"
depth=${QM_LRSV_DEPTH:-20}
profile=${QM_LRSV_PROFILE:-accurate}
threads=${QM_LRSV_THREADS:-$(nproc)}
decoy=chrUn_decoy_sequence_1
data="$work/data"
mkdir -p "$data"

need() { command -v "$1" > /dev/null || { echo "run_longread_sv: $1 is not installed (scripts/install-deps.sh brings it)" >&2; exit 1; }; }
for tool in samtools bcftools bgzip tabix minimap2 python3; do need "$tool"; done

settings="seed=$seed contigs=${contigs[*]} depth=$depth profile=$profile"
if [ ! -s "$data/reads.bam.bai" ] || [ "$(cat "$data/settings" 2> /dev/null)" != "$settings" ]; then
  rm -f "$data"/*
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  python3 "$here/../synth_ref.py" "$data/ref.fa" "$seed" "${contigs[@]}" "$decoy:50000"
  samtools faidx "$data/ref.fa"
  python3 "$here/plant_longread_sv.py" "$data/ref.fa" "$seed" "$tmp" "$decoy"
  bgzip -c "$tmp/truth.vcf" > "$data/truth.vcf.gz"
  tabix -f -p vcf "$data/truth.vcf.gz"
  cp "$tmp/hap1.fa" "$tmp/hap2.fa" "$tmp/confident.bed" "$data/"
  half=$(awk "BEGIN { printf \"%.17g\\n\", $depth / 2 }")
  # The two haplotypes' reads side by side (each has its own seed), then
  # one after the other into the file.
  pids=()
  for hap in 1 2; do
    python3 "$here/simulate_long_reads.py" "$data/hap$hap.fa" $((seed * 100 + hap)) "$half" "h${hap}_" "$profile" \
      > "$tmp/reads$hap.fq" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do
    wait "$p" || { echo "run_longread_sv: simulate_long_reads.py failed" >&2; exit 1; }
  done
  cat "$tmp/reads1.fq" "$tmp/reads2.fq" | gzip -n > "$data/reads.fq.gz"
  # Relative names keep the @PG line, and so the BAM, the same wherever the slice is made.
  (cd "$data" && minimap2 -ax map-hifi -Y -t "$threads" -R '@RG\tID:lr1\tSM:sample' ref.fa reads.fq.gz 2> /dev/null \
    | samtools sort --no-PG -@2 -o reads.bam - 2> /dev/null)
  samtools index "$data/reads.bam"
  samtools quickcheck "$data/reads.bam"
  echo "$settings" > "$data/settings"
fi

scores="$work/sv_scores.tsv"
: > "$scores"
: > "$work/sv_resources.tsv"
header=--header
for spec in "$@"; do
  name=${spec%%=*}
  cmd=${spec#*=}
  out="$work/$name.vcf.gz"
  rm -f "$out" "$out.tbi" "${out%.gz}" "${out%.vcf.gz}.bcf" "${out%.vcf.gz}.bcf.csi"
  cmd=${cmd//\{ref\}/$data/ref.fa}
  cmd=${cmd//\{bam\}/$data/reads.bam}
  cmd=${cmd//\{vcf\}/${out%.gz}}
  cmd=${cmd//\{out\}/$out}
  cmd=${cmd//\{bcf\}/${out%.vcf.gz}.bcf}
  cmd=${cmd//\{threads\}/$threads}
  start=$(date +%s.%N)
  # The command is the caller's own words, given by whoever runs the harness;
  # /usr/bin/time adds its CPU time and peak memory when it is installed.
  timer=()
  [ -x /usr/bin/time ] && timer=(/usr/bin/time -v -o "$work/$name.time")
  "${timer[@]}" bash -c "$cmd" > "$work/$name.log" 2>&1 \
    || { echo "run_longread_sv: $name failed (see $work/$name.log)" >&2; exit 1; }
  seconds=$(python3 -c "import time; print(round(time.time() - $start, 2))")
  if [ -s "$work/$name.time" ]; then
    awk -F': ' -v name="$name" -v wall="$seconds" '
      /User time/ { u = $2 } /System time/ { s = $2 } /Maximum resident/ { r = $2 }
      END { printf "%s\twall %s s\tcpu %.2f s\tpeak_rss %.0f MiB\n", name, wall, u + s, r / 1024 }' \
      "$work/$name.time" >> "$work/sv_resources.tsv"
  fi
  # A BCF (delly) is scored as it is; bcftools reads both.
  for other in "${out%.gz}" "${out%.vcf.gz}.bcf"; do
    [ -s "$out" ] || { [ -s "$other" ] && out=$other; }
  done
  if [ -s "$out" ]; then
    python3 "$here/compare_sv.py" --truth "$data/truth.vcf.gz" --calls "$out" --name "$name" --seconds "$seconds" \
      --longread $header >> "$scores"
    header=
  else
    echo "run_longread_sv: $name wrote no calls ($seconds s)" >&2
  fi
done
echo "run_longread_sv: slice in $data"
