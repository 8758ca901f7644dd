#!/usr/bin/env bash
# LongReadSV beside sniffles and cuteSV on the long-read SV harness's 20 Mb
# slice at 20x: wall, CPU and peak memory at 1 and 8 threads, scored
# against the truth, with LongReadSV's stage timers ("fetch", "cluster",
# "alignToConsensus", "updateConsensus", "SvCaller_save") from its log.
#   bench/longreadsv_vs_sniffles.sh BUILD-DIR WORKDIR
# Settings as for scripts/truth/run_longread_sv.sh (QM_LRSV_CONTIGS
# defaults here to two contigs of 10 Mb each).
set -euo pipefail
build=${1:?usage: longreadsv_vs_sniffles.sh BUILD-DIR WORKDIR}
work=${2:?usage: longreadsv_vs_sniffles.sh BUILD-DIR WORKDIR}
here=$(cd "$(dirname "$0")" && pwd)
for t in sniffles cuteSV; do command -v "$t" > /dev/null || { echo "$t not installed" >&2; exit 1; }; done
export QM_LRSV_CONTIGS=${QM_LRSV_CONTIGS:-chr1:10000000 chr2:10000000}
driver=$(cd "$build" && pwd)/src/driver
# Both thread counts score the same slice: it is made once, in t1.
mkdir -p "$work/t1/data" "$work/t8"
[ -e "$work/t8/data" ] || ln -s ../t1/data "$work/t8/data"
for threads in 1 8; do
  QM_LRSV_THREADS=$threads bash "$here/../scripts/truth/run_longread_sv.sh" "$work/t$threads" \
    "quillmar=$driver -t {threads} -r {ref} -i {bam} --algo LongReadSV {out}" \
    "sniffles=sniffles --input {bam} --vcf {vcf} --reference {ref} --threads {threads}" \
    'cutesv=w=$(mktemp -d) && cuteSV {bam} {ref} {vcf} $w --genotype -t {threads}; rc=$?; rm -rf $w; exit $rc'
  echo "== $threads threads (load: $(uptime | sed 's/.*load average: //'))"
  cat "$work/t$threads/sv_resources.tsv"
  awk -F'\t' 'NR == 1 || $2 == "DEL" || $2 == "INS"' "$work/t$threads/sv_scores.tsv"
  grep -E '^(fetch|cluster|alignToConsensus|updateConsensus|SvCaller_save):' "$work/t$threads/quillmar.log" || true
done
