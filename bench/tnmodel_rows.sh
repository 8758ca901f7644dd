#!/usr/bin/env bash
# TNModelTrain's row collection from a generated pair of RECORDS input
# records (SNPs, insertions and deletions over two contigs) and their truth
# (about 40 % of them), at -t 1 and -t 8 (QM_BENCH_THREADS="1 4" on a shared
# machine), beside `bcftools query` of the same fields: wall, CPU, peak
# memory, page faults and the load as each run started. Targets: -t 8 faster than bcftools
# query, and a 1 -> 8 speed-up of at least 4. The forests are kept to one
# shallow tree grown on 1 % of the rows, so that the run is the row
# collection; the runs' tuning reports and model documents are checked
# identical.
# Usage: bench/tnmodel_rows.sh [build-dir] [data-dir] [records]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/bench_data/tnmodel}
records=${3:-2000000}
driver="$build/src/driver"
dump="$build/tests/vmodel_dump"
[[ -x $driver && -x $dump ]] || { echo "no $driver or $dump: build the driver and the test tools first" >&2; exit 1; }
read -r -a threads <<< "${QM_BENCH_THREADS:-1 8}"
[[ ${#threads[@]} -eq 2 ]] || { echo "QM_BENCH_THREADS must name two thread counts" >&2; exit 1; }
[[ $records =~ ^[0-9]+$ ]] || { echo "records must be an integer" >&2; exit 1; }
qm_need bgzip tabix samtools bcftools python3 cmp
mkdir -p "$data"
stamp="records=$records v2"
if [[ ! -s $data/input.vcf.gz.tbi || $(cat "$data/params" 2>/dev/null) != "$stamp" ]]; then
  echo "making $data ($stamp); this takes a while" >&2
  rm -f "$data/params"
  python3 - "$data" "$records" <<'PY'
import random, sys
out, n = sys.argv[1], int(sys.argv[2])
rnd = random.Random(7)
contigs = [("b1", 30000000), ("b2", 20000000)]
with open(out + "/ref.fa", "w") as fa:
    for name, length in contigs:
        fa.write(">%s\n" % name)
        line = "ACGT" * 15
        for _ in range(length // 60):
            fa.write(line + "\n")
        if length % 60:
            fa.write(line[:length % 60] + "\n")
head = "##fileformat=VCFv4.2\n##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
head += "##INFO=<ID=AF,Number=A,Type=Float,Description=\"Allele fraction\">\n"
head += "".join("##contig=<ID=%s,length=%d>\n" % c for c in contigs)
head += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
with open(out + "/input.vcf", "w") as inp, open(out + "/truth.vcf", "w") as tru:
    inp.write(head)
    tru.write(head)
    total = sum(l for _, l in contigs)
    for name, length in contigs:
        count = n * length // total
        step = length // (count + 1)
        for i in range(count):
            pos = 1 + i * step + rnd.randrange(max(1, step // 2))
            kind = rnd.randrange(4)
            ref, alt = ("A", "C") if kind < 2 else (("A" + "G" * rnd.randrange(1, 20), "A") if kind == 2 else ("A", "AT"))
            real = rnd.random() < 0.4
            qual = rnd.randrange(20, 100) if real else rnd.randrange(3, 60)
            dp = rnd.randrange(15, 45) if real else rnd.randrange(5, 45)
            af = rnd.random()
            inp.write("%s\t%d\t.\t%s\t%s\t%d\tPASS\tDP=%d;AF=%.3f\n" % (name, pos, ref, alt, qual, dp, af))
            if real:
                tru.write("%s\t%d\t.\t%s\t%s\t50\tPASS\tDP=30;AF=0.5\n" % (name, pos, ref, alt))
PY
  samtools faidx "$data/ref.fa"
  for f in input truth; do bgzip -f -@8 "$data/$f.vcf" && tabix -f -p vcf "$data/$f.vcf.gz"; done
  echo "$stamp" > "$data/params"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "name wall-s cpu-s peak-MB load faults"
declare -A wall
for t in "${threads[@]}"; do
  cat > "$work/p$t.json" <<JSON
{"TruthVCF":"$data/truth.vcf.gz","InputVCF":"$data/input.vcf.gz","Model_Params_File":"$work/m$t.model",
 "Tuning_Info":"$work/tuning$t.txt",
 "Features":"QUAL,DP,AF,QUAL/DP","Preset_Params":{"max_num_of_tree_in_the_forest":1,"max_depth":2,
 "Training_Percentage":0.01}}
JSON
  row=$(qm_timed_row "$work" "TNModelTrain-t$t" "'$driver' -t $t -r '$data/ref.fa' --algo TNModelTrain -p '$work/p$t.json'")
  echo "$row $(qm_minor_faults "$work" "TNModelTrain-t$t")"
  wall[$t]=$(echo "$row" | cut -d' ' -f2)
  "$dump" --payload "$work/m$t.model" > "$work/m$t.json"
done
one=${threads[0]}
many=${threads[1]}
cmp -s "$work/tuning$one.txt" "$work/tuning$many.txt" && cmp -s "$work/m$one.json" "$work/m$many.json" \
  || { echo "the -t $one and -t $many models differ" >&2; exit 1; }
row=$(qm_timed_row "$work" "bcftools-query" \
  "bcftools query -f '%QUAL\t%INFO/DP\t%INFO/AF\n' '$data/input.vcf.gz' > /dev/null && \
   bcftools query -f '%QUAL\t%INFO/DP\t%INFO/AF\n' '$data/truth.vcf.gz' > /dev/null")
echo "$row $(qm_minor_faults "$work" bcftools-query)"
python3 -c "import sys; n1, n2 = sys.argv[1:3]; a, b, q = map(float, sys.argv[3:]); \
print('speed-up %s -> %s threads: %.2fx (target at least 4 for 1 -> 8); -t %s against bcftools query: %.2fx \
(target above 1 at -t 8)' % (n1, n2, a / b if b else float('inf'), n2, q / b if b else float('inf')))" \
  "$one" "$many" "${wall[$one]}" "${wall[$many]}" "$(echo "$row" | cut -d' ' -f2)"
