#!/usr/bin/env bash
# Kelsomir's output merge (small-variant VCF + SV VCF -> one indexed VCF in
# genome order) beside the bcftools chain that joins two sorted VCFs the
# same way:
#   bcftools concat -a small.vcf.gz sv.vcf.gz | bcftools sort -Oz && tabix -p vcf
# on generated inputs (scripts/make_kelsomir_merge_vcfs.py, bgzipped and
# indexed once, cached in data-dir, not timed). Both sides run on one
# thread. Prints wall and CPU seconds, peak memory, bcftools' time over ours
# (target: above 1) and the load average; ours runs with mask extension 0
# (no small variant dropped) and 1000.
#   bench/kelsomir_merge_vs_bcftools.sh [build-dir] [data-dir] [small-records] [sv-records]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-$here/../build}
data=${2:-/tmp/kelsomir_merge_bench}
small_n=${3:-2000000}
sv_n=${4:-20000}
qm_need bcftools tabix bgzip python3 /usr/bin/time
tool=
for t in "$build/tests/kelsomir_merge" "$build/bench/kelsomir_merge"; do
  [[ -x $t ]] && { tool=$t; break; }
done
[[ -n $tool ]] || { echo "no kelsomir_merge under $build/tests or $build/bench: build the target kelsomir_merge" >&2; exit 1; }

stamp="small=$small_n sv=$sv_n"
mkdir -p "$data"
if [[ ! -s $data/sv.vcf.gz.tbi || $(cat "$data/params" 2>/dev/null) != "$stamp" ]]; then
  echo "making $data ($stamp)" >&2
  rm -f "$data/params"
  python3 "$here/../scripts/make_kelsomir_merge_vcfs.py" "$data" "$small_n" "$sv_n"
  for f in small sv; do
    bgzip -f -@4 "$data/$f.vcf"
    tabix -f -p vcf "$data/$f.vcf.gz"
  done
  echo "$stamp" > "$data/params"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "$data/small.vcf.gz" "$data/sv.vcf.gz" > /dev/null

echo "inputs: $small_n small-variant records, $sv_n SV records"
echo "uptime before: $(uptime)"
printf '%-32s %9s %9s %9s %s\n' run seconds cpu-s peak-MB "load(1m)"
peer=$(qm_timed_row "$work" peer "bcftools concat -a -Ou $data/small.vcf.gz $data/sv.vcf.gz \
  | bcftools sort -T $work/sort -Oz -o $work/peer.vcf.gz && tabix -p vcf $work/peer.vcf.gz")
read -r _ pwall pcpu pmem pload <<< "$peer"
printf '%-32s %9.2f %9.2f %9d %s\n' "bcftools concat+sort+tabix" "$pwall" "$pcpu" "$pmem" "$pload"
# "any order" reads the small variants as the solver run does (an earlier
# run's calls, whose contigs it finds first, then reads in the reference's
# order).
for run in "0" "1000" "0 any_order"; do
  ext=${run%% *}
  name=ours${run// /_}
  row=$(qm_timed_row "$work" "$name" "$tool $data/small.vcf.gz $data/sv.vcf.gz $work/$name.vcf.gz $run")
  read -r _ wall cpu mem load <<< "$row"
  label="kelsomir_merge ext $ext"
  [[ $run == *any_order ]] && label="$label any order"
  printf '%-32s %9.2f %9.2f %9d %s   bcftools/ours %.2f\n' "$label" "$wall" "$cpu" "$mem" "$load" \
    "$(python3 -c "print($pwall / $wall)")"
done
cmp <(bcftools view -H "$work/ours0.vcf.gz") <(bcftools view -H "$work/ours0_any_order.vcf.gz") \
  || { echo "the solver's reading gives other records" >&2; exit 1; }
echo "uptime after: $(uptime)"
# The same records as the peer at ext 0 but for the SV records that fail
# their filter, which the merge drops.
failing=$(zcat "$data/sv.vcf.gz" | grep -v '^#' | awk -F'\t' '$7 != "PASS" && $7 != "."' | wc -l)
ours=$(bcftools view -H "$work/ours0.vcf.gz" | wc -l)
theirs=$(bcftools view -H "$work/peer.vcf.gz" | wc -l)
echo "records: ours (ext 0) $ours, bcftools $theirs, failing SV records $failing"
[[ $ours -eq $((theirs - failing)) ]] || { echo "record counts disagree" >&2; exit 1; }
diff <(bcftools view -H -i 'FILTER="PASS" || FILTER="."' "$data/sv.vcf.gz" | cut -f1-2 | cat - <(bcftools view -H "$data/small.vcf.gz" | cut -f1-2) | sort -k1,1V -k2,2n -s) \
     <(bcftools view -H "$work/ours0.vcf.gz" | cut -f1-2 | sort -k1,1V -k2,2n -s) > /dev/null \
  || { echo "our records differ from the inputs' passing records" >&2; exit 1; }
echo "ext 1000 dropped $(( ours - $(bcftools view -H "$work/ours1000.vcf.gz" | wc -l) )) small variants"
