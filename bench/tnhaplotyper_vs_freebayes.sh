#!/usr/bin/env bash
# TNhaplotyper on a somatic harness pair (default 20 Mb: tumour 60x, normal
# 30x) beside the harness's freebayes tumour-normal command (and bcftools)
# on the same pair: SNV and indel F1, CPU seconds per Mb, wall time at -t 1
# and -t N, peak RSS, and the shares of the "pairhmm", "assemble_region" and
# "call_region" timers in the -t 1 run's CPU time.
# Targets: at -t 1 no more CPU than freebayes; 1 -> 8 speed-up at least 5x.
#   bench/tnhaplotyper_vs_freebayes.sh [build-dir] [work-dir] [threads]
# work-dir keeps the simulated pair (the QM_SOMATIC_* settings of
# scripts/truth/run_somatic.sh apply; the contigs default to 20 Mb here,
# e.g. QM_SOMATIC_CONTIGS="s1:200000" for a quick check). The load average
# is printed beside the figures: they mean little on a busy machine.
# A tumour-only run and TNsnv are listed beside, with the recall per
# allele-fraction bin and the calls at germline sites. QM_BENCH_CONTAMINATION
# (a share, e.g. 0.05; default 0, skipped) also runs the caller with and
# without --tumor_contamination_frac of that share on a pair whose tumour
# holds that share of a second individual's reads (work-dir-contamination):
# its SNV F1 should not drop and it should call fewer of that individual's
# sites.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
work=${2:-$build/tnhaplotyper-bench}
threads=${3:-8}
[[ $threads =~ ^[0-9]+$ && $threads -gt 0 ]] || { echo "threads must be a positive integer" >&2; exit 1; }
[[ -x $build/src/driver ]] || { echo "no $build/src/driver: configure and build the driver" >&2; exit 1; }
driver=$(cd "$build/src" && pwd)/driver
qm_need freebayes
export QM_SOMATIC_CONTIGS=${QM_SOMATIC_CONTIGS:-b1:12000000 b2:8000000}
# The peers take the threads given; the caller's thread counts are its own.
export QM_SOMATIC_THREADS=${QM_SOMATIC_THREADS:-$threads}
mkdir -p "$work"
timers="$work/tnhaplotyper_t1.err"
common="-r {ref} -i {tumor} -i {normal} --algo TNhaplotyper --tumor_sample tumor --normal_sample normal {out}"
echo "load before: $(uptime | sed 's/.*load average: //')"
bash "$here/../scripts/truth/run_somatic.sh" "$work" \
  "tnhaplotyper_t1=$driver -t 1 $common 2> $(printf '%q' "$timers")" \
  "tnhaplotyper_tN=$driver -t $threads $common" \
  "tnhaplotyper_tumor_only=$driver -t $threads -r {ref} -i {tumor} --algo TNhaplotyper --tumor_sample tumor {out}" \
  "tnsnv=$driver -t $threads -r {ref} -i {tumor} -i {normal} --algo TNsnv --tumor_sample tumor --normal_sample normal {out}" \
  > "$work.log" 2>&1 || { tail -20 "$work.log" >&2; exit 1; }
echo "load after: $(uptime | sed 's/.*load average: //')"
qm_somatic_caller_report "$work" "$timers" "$threads" tnhaplotyper_t1 tnhaplotyper_tN tnhaplotyper_tumor_only tnsnv
echo "recall per allele-fraction bin:"
grep -E '^(caller|tnhaplotyper_tN|freebayes|bcftools)[[:space:]]' "$work/af_recall.tsv" || true
echo "calls at germline sites (germline_hits):"
awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "germline_hits") g = i; next }
  $1 ~ /^(tnhaplotyper_tN|tnhaplotyper_tumor_only|freebayes|bcftools)$/ { print "  " $1, $2, $g }' "$work/scores.tsv"

# A tumour with a share of another individual's reads: the caller with and
# without its contamination estimate, on a pair of its own.
contam=${QM_BENCH_CONTAMINATION:-0}
if [[ $contam != 0 ]]; then
  cwork=$work-contamination
  mkdir -p "$cwork"
  QM_SOMATIC_CONTAMINATION=$contam bash "$here/../scripts/truth/run_somatic.sh" "$cwork" \
    "tnhaplotyper_default=$driver -t $threads $common" \
    "tnhaplotyper_frac=$driver -t $threads $common --tumor_contamination_frac $contam" > "$cwork.log" 2>&1 ||
    { tail -20 "$cwork.log" >&2; exit 1; }
  echo "contamination $contam (load $(uptime | sed 's/.*load average: //')):"
  grep -E '^(caller|tnhaplotyper_default|tnhaplotyper_frac)[[:space:]]' "$cwork/scores.tsv"
  echo "calls at the contaminant's private sites (fewer is better; the estimate should call fewer):"
  cat "$cwork/contaminant_hits.tsv"
fi
