#!/usr/bin/env bash
# ApplyVarCal at -t 1 and -t 8 on a generated call set of millions of
# records with a recalibration file scoring every record, beside the
# bcftools pipeline that does the same join and cutoff filter:
#   bcftools annotate -a recal.tsv.gz -c CHROM,POS,INFO/VQSLOD,INFO/culprit
#   | bcftools filter -s LOW_VQSLOD -e 'INFO/VQSLOD<0'
# (the recal values as a tab-separated file, made once and not timed:
# bcftools matches VCF annotation records by their alleles as well). Both
# write bgzip output. Prints wall and CPU seconds, peak memory and
# bcftools' time over ours (target: above 1 at 8 threads), our own speed-up
# from the first thread count to each other (target: at least 4 from 1 to 8
# threads; measure it on a machine with the cores free, the load is printed)
# and whether every thread count wrote the same records.
#   bench/applyvarcal_vs_bcftools.sh [build-dir] [data-dir] [records] [genome-length]
# The call set is VarCal's benchmark input (scripts/synth_varcal_vcf.py,
# cached in data-dir); the recal file and an empty tranches file are made
# from it once, each record's VQSLOD drawn from a seeded generator.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
qm_varcal_calls_data "$@"
recal="$data/apply.recal.vcf.gz"
if [[ ! -s $recal.tbi || $recal -ot $data/calls.vcf.gz ]]; then
  echo "making $recal" >&2
  { printf '%s\n' '##fileformat=VCFv4.2'
    zcat "$data/calls.vcf.gz" | grep '^##contig'
    printf '%s\n' '##INFO=<ID=END,Number=1,Type=Integer,Description="Stop position of the interval">' \
      '##INFO=<ID=VQSLOD,Number=1,Type=Float,Description="Log odds ratio of being a true variant">' \
      '##INFO=<ID=culprit,Number=1,Type=String,Description="The worst annotation">'
    printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'
    zcat "$data/calls.vcf.gz" | grep -v '^#' | awk -F'\t' 'BEGIN { OFS = "\t"; srand(11) }
      { printf "%s\t%s\t.\tN\t<VQSR>\t.\t.\tEND=%d;VQSLOD=%.4f;culprit=QD\n", $1, $2, $2 + length($4) - 1,
               (rand() - 0.3) * 20 }'
  } | bgzip -@4 > "$recal"
  tabix -f -p vcf "$recal"
  # bcftools joins a VCF annotation file by alleles too, and the recal
  # records carry none: it is given the same values as a tab-separated file.
  bcftools query -f '%CHROM\t%POS\t%VQSLOD\t%culprit\n' "$recal" | bgzip -@4 > "$data/apply.recal.tsv.gz"
  tabix -f -s1 -b2 -e2 "$data/apply.recal.tsv.gz"
fi
printf '%s\n' '##INFO=<ID=VQSLOD,Number=1,Type=Float,Description="Log odds ratio of being a true variant">' \
  '##INFO=<ID=culprit,Number=1,Type=String,Description="The worst annotation">' > "$data/apply.recal.hdr"
printf '# Variant quality score tranches file\n# Version number 5\n' > "$data/apply.tranches"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "$data/calls.vcf.gz" "$recal" > /dev/null

timed() { qm_timed "$work" "$1"; }
cpu() {
  python3 - "$work/time" <<'PY'
import sys
t = dict(l.strip().split(": ", 1) for l in open(sys.argv[1]) if ": " in l)
print(f"{float(t['User time (seconds)']) + float(t['System time (seconds)']):.2f}")
PY
}
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "$(zcat "$data/calls.vcf.gz" | grep -vc '^#') records; load average before: $(load)"
printf '%-22s %9s %9s %9s %12s   %s\n' run seconds cpu-s peak-MB bcftools/ours "load average"
read -r bwall bmem < <(timed "bcftools annotate -a $data/apply.recal.tsv.gz -h $data/apply.recal.hdr \
  -c CHROM,POS,INFO/VQSLOD,INFO/culprit -Ou \
  $data/calls.vcf.gz | bcftools filter -s LOW_VQSLOD -e 'INFO/VQSLOD<0' -Oz -o $work/peer.vcf.gz")
printf '%-22s %9.2f %9s %9d %12s   %s\n' "bcftools pipeline" "$bwall" "$(cpu)" "$bmem" "-" "$(load)"
first=""
for n in "${threads[@]}"; do
  read -r wall mem < <(timed "$driver -t $n -r $data/ref.fa --algo ApplyVarCal --vcf $data/calls.vcf.gz \
    --var_type BOTH --recal $recal --tranches_file $data/apply.tranches --ignore_input_filters LowQual,q10 $work/out.vcf.gz")
  printf '%-22s %9.2f %9s %9d %12s   %s\n' "ApplyVarCal -t $n" "$wall" "$(cpu)" "$mem" "$(ratio "$bwall" "$wall")" \
    "$(load)"
  # The records and every header line but the command lines, as a digest.
  digest=$(zcat "$work/out.vcf.gz" | grep -v '^##.*[Cc]ommand' | md5sum | cut -d' ' -f1)
  if [[ -z $first ]]; then
    first=$n firstwall=$wall firstdigest=$digest
  else
    echo "ApplyVarCal -t $first over -t $n: speed-up $(ratio "$firstwall" "$wall");" \
      "same output: $([[ $digest == "$firstdigest" ]] && echo yes || echo NO)"
  fi
done
# Both sides mark the same records (bcftools' FILTER keeps the input's
# values beside LOW_VQSLOD, so only the flag is compared).
ours=$(zcat "$work/out.vcf.gz" | grep -v '^#' | grep -c 'LOW_VQSLOD' || true)
peer=$(zcat "$work/peer.vcf.gz" | grep -v '^#' | grep -c 'LOW_VQSLOD' || true)
echo "records marked LOW_VQSLOD: ours $ours, bcftools $peer"
