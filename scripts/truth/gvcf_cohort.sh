#!/usr/bin/env bash
# The gVCF road on the truth harness: three samples over one reference slice
# (run_truth.sh's slice with other variant seeds and sample names), each
# called by the Haplotyper in variant mode and in gVCF mode, then
#   agreement: the first sample's gVCF through the GVCFtyper beside the
#     Haplotyper's own variant-mode calls: the share of PASS sites on which
#     both agree (POS, REF, ALT, GT ignoring phase, QUAL within 1), and the
#     first sites that differ;
#   joint: the three gVCFs genotyped together; per sample precision, recall
#     and GT concordance (compare_calls.py) beside the single-sample scores;
#   stream: the streaming path (--io_threads 1 and 4, -t 1/2/8) beside the
#     shard path on one and on three samples, in emit modes variant,
#     confident and all, with and without an interval list: the same text
#     once the command-line line is stripped, and an index that answers
#     region queries as tabix's own does.
#
#   scripts/truth/gvcf_cohort.sh WORKDIR DRIVER [STEP ...]
# STEP is agreement, joint or stream (default: all three). The slices are
# made once in WORKDIR/S1..S3 (QM_TRUTH_DEPTH, QM_TRUTH_CONTIGS and
# QM_TRUTH_THREADS as for run_truth.sh); calls are remade on every run.
# QM_COHORT_CALLER names the calling algo (Haplotyper; Ferrovan also writes
# gVCFs).
# Exits non-zero when a step fails its check (agreement below 99.5%, or a
# streaming output that differs).
set -euo pipefail
work=${1:?usage: gvcf_cohort.sh WORKDIR DRIVER [STEP ...]}
driver=${2:?usage: gvcf_cohort.sh WORKDIR DRIVER [STEP ...]}
shift 2
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(agreement joint stream)
here=$(cd "$(dirname "$0")" && pwd)
threads=${QM_TRUTH_THREADS:-$(nproc)}
caller=${QM_COHORT_CALLER:-Haplotyper}
[ -x "$driver" ] || { echo "gvcf_cohort: no driver at $driver" >&2; exit 1; }
driver=$(cd "$(dirname "$driver")" && pwd)/$(basename "$driver")
mkdir -p "$work"
work=$(cd "$work" && pwd)

samples=(S1 S2 S3)
for i in 0 1 2; do
  s=${samples[$i]}
  QM_TRUTH_VARIANT_SEED=$((7 + 100 * i)) QM_TRUTH_SAMPLE=$s QM_TRUTH_PEERS="" \
    "$here/run_truth.sh" "$work/$s" > /dev/null
done
ref="$work/S1/data/ref.fa"
for s in "${samples[@]}"; do
  cmp -s "$ref" "$work/$s/data/ref.fa" || { echo "gvcf_cohort: $s has another reference" >&2; exit 1; }
done

calls="$work/calls"
rm -rf "$calls"
mkdir -p "$calls"
for s in "${samples[@]}"; do
  bam="$work/$s/data/reads.bam"
  "$driver" -t "$threads" -r "$ref" -i "$bam" --algo "$caller" "$calls/$s.vcf.gz" 2> "$calls/$s.log"
  "$driver" -t "$threads" -r "$ref" -i "$bam" --algo "$caller" --emit_mode gvcf "$calls/$s.g.vcf.gz" \
    2> "$calls/$s.g.log"
done
gvcfs=()
for s in "${samples[@]}"; do gvcfs+=("$calls/$s.g.vcf.gz"); done

status=0
for step in "${steps[@]}"; do
  case $step in
    agreement)
      "$driver" -t "$threads" -r "$ref" --algo GVCFtyper "$calls/S1.gt.vcf.gz" "$calls/S1.g.vcf.gz" \
        2> "$calls/S1.gt.log"
      python3 - "$calls/S1.vcf.gz" "$calls/S1.gt.vcf.gz" <<'PY' || status=1
import gzip, sys

def sites(path):
    out = {}
    for line in gzip.open(path, "rt"):
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        if f[6] not in ("PASS", "."):
            continue
        gt = f[9].split(":")[0].replace("|", "/")
        gt = "/".join(sorted(gt.split("/")))
        qual = float(f[5]) if f[5] != "." else 0.0
        out[(f[0], int(f[1]))] = (f[3], f[4], gt, qual)
    return out

hap, typed = sites(sys.argv[1]), sites(sys.argv[2])
keys = sorted(set(hap) | set(typed))
calls, quals = [], []
for k in keys:
    a, b = hap.get(k), typed.get(k)
    if a is None or b is None or a[:3] != b[:3]:
        calls.append((k, a, b))
    elif abs(a[3] - b[3]) > 1:
        quals.append((k, a, b))
n = max(len(keys), 1)
share = 1 - (len(calls) + len(quals)) / n
print("agreement: %d PASS sites; %d differ in POS, REF, ALT or GT (%.4f agree), %d more only in QUAL by more "
      "than 1; %.4f agree in all (target 0.995)" % (len(keys), len(calls), 1 - len(calls) / n, len(quals), share))
for k, a, b in calls[:25]:
    print("  %s:%d  haplotyper %s  gvcftyper %s" % (k[0], k[1], a, b))
for k, a, b in quals[:10]:
    print("  %s:%d  haplotyper %s  gvcftyper %s" % (k[0], k[1], a, b))
sys.exit(0 if share >= 0.995 else 1)
PY
      ;;
    joint)
      "$driver" -t "$threads" -r "$ref" --algo GVCFtyper "$calls/joint.vcf.gz" "${gvcfs[@]}" \
        2> "$calls/joint.log"
      printf 'sample\tcalls\ttype\trecall\tprecision\tF1\tGT_concordance\n'
      for s in "${samples[@]}"; do
        data="$work/$s/data"
        for which in single joint; do
          vcf="$calls/$s.vcf.gz"
          [ $which = joint ] && vcf="$calls/joint.vcf.gz"
          python3 "$here/compare_calls.py" --truth "$data/truth.vcf.gz" --calls "$vcf" --ref "$ref" \
            --bed "$data/confident.bed" --sample "$s" --json "$calls/$s.$which.json" > /dev/null
          python3 - "$calls/$s.$which.json" "$s" "$which" <<'PY'
import json, sys
for t, r in json.load(open(sys.argv[1])).items():
    print("\t".join([sys.argv[2], sys.argv[3], t] +
                    ["%.4f" % r[k] for k in ("recall", "precision", "F1", "GT_concordance")]))
PY
        done
      done ;;
    stream)
      # Intervals over both contigs with gaps long and short.
      python3 - "$ref.fai" > "$calls/iv.bed" <<'PY'
import sys
for line in open(sys.argv[1]):
    name, length = line.split("\t")[:2]
    length = int(length)
    for start in range(1000, length - 60000, 150000):
        print("%s\t%d\t%d" % (name, start, start + 50000))
        print("%s\t%d\t%d" % (name, start + 50100, start + 90000))
PY
      region_list=$(awk '{printf "%s:%d-%d %s:%d-%d ", $1, $2 + 1, $2 + 2000, $1, $3 - 100, $3 + 300}' \
        "$calls/iv.bed" | cut -d' ' -f1-8)
      answers() {
        local r
        for r in $region_list; do echo "== $r"; tabix "$1" "$r"; done
      }
      stripped() { bgzip -dc "$1" | grep -v '^##QuillmarCommandLine'; }
      runs=0 bad=0
      for set in one three; do
        inputs=("${gvcfs[0]}")
        [ $set = three ] && inputs=("${gvcfs[@]}")
        for mode in variant confident all; do
          for iv in "" "--interval $calls/iv.bed"; do
            # shellcheck disable=SC2086
            "$driver" -t 8 -r "$ref" $iv --algo GVCFtyper --emit_mode $mode "$calls/shard.vcf.gz" "${inputs[@]}" \
              2> "$calls/shard.log"
            stripped "$calls/shard.vcf.gz" > "$calls/shard.txt"
            cp "$calls/shard.vcf.gz" "$calls/copy.vcf.gz"
            tabix -f -p vcf "$calls/copy.vcf.gz"
            answers "$calls/copy.vcf.gz" > "$calls/tabix.txt"
            for t in 1 2 8; do
              for io in 1 4; do
                # shellcheck disable=SC2086
                "$driver" -t $t -r "$ref" $iv --algo GVCFtyper --emit_mode $mode --io_threads $io \
                  "$calls/stream.vcf.gz" "${inputs[@]}" 2> "$calls/stream.log"
                runs=$((runs + 1))
                if ! cmp -s <(stripped "$calls/stream.vcf.gz") "$calls/shard.txt" ||
                   ! cmp -s <(answers "$calls/stream.vcf.gz") "$calls/tabix.txt"; then
                  bad=$((bad + 1))
                  echo "stream: differs: $set samples, $mode, ${iv:-no intervals}, -t $t --io_threads $io"
                fi
              done
            done
          done
        done
      done
      echo "stream: $runs streaming runs, $bad differ from the shard path"
      [ $bad -eq 0 ] || status=1 ;;
    *) echo "gvcf_cohort: unknown step $step" >&2; exit 1 ;;
  esac
done
exit $status
