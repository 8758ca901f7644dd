#!/usr/bin/env bash
# The SV chain in syn mode (TNsv, then sv_detect without the read-pair
# stage, with bwa as the mapping command) beside delly (call, then filter
# -f somatic) on a somatic SV harness pair: wall seconds, CPU seconds and
# peak RSS of each step at THREADS threads, the share of the chain spent in
# the realignment (the sv_detect run with bwa against one without), and the
# per-type scores of both call sets. Target: the whole chain faster than
# delly at 8 threads.
#   bench/sv_syn_vs_delly.sh [build-dir] [work-dir] [threads]
# work-dir keeps the slice: 20 Mb at 30x by default (QM_SOMATIC_* settings
# of scripts/truth/run_somatic.sh apply); an existing SV harness folder such
# as build/tests/sv_harness is used as it is.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
work=${2:-/tmp/sv_syn_bench}
threads=${3:-8}
qm_need delly bwa bcftools python3 /usr/bin/time
driver="$build/src/driver"
tool="$build/tests/sv_detect"
qm_sv_slice "$build" "$work"
data="$work/data"
out=$(mktemp -d)
[[ -n ${QM_KEEP_WORK:-} ]] || trap 'rm -rf "$out"' EXIT
# The bwa index is made once, outside the timings.
[[ -s $data/ref.fa.bwt ]] || bwa index "$data/ref.fa" > /dev/null 2>&1
printf 'tumor\ttumor\nnormal\tcontrol\n' > "$out/samples.tsv"

# timed NAME COMMAND...: one row of wall, CPU (user + system) and peak RSS.
timed() {
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$out/$name.time" "$@" > "$out/$name.log" 2>&1 \
    || { echo "$name failed: $(tail -3 "$out/$name.log")" >&2; exit 1; }
  read -r wall user sys rss < "$out/$name.time"
  printf '%s\t%s\t%.2f\t%d\n' "$name" "$wall" "$(echo "$user + $sys" | bc)" "$(( rss / 1024 ))" >> "$out/rows.tsv"
}
detect=("$tool" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" --tumor_sample tumor
  --normal_sample normal --data "$out/tnsv.data.vcf.gz" --mate "$out/tnsv.mat.vcf.gz" -t "$threads"
  --syn_mode --pairend_mode 0)

: > "$out/rows.tsv"
timed tnsv "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" \
  --algo TNsv --tumor_sample tumor --normal_sample normal "$out/tnsv"
timed detect "${detect[@]}" "$out/syn.vcf.gz"
timed detect_bwa "${detect[@]}" --sv_map_cmd "bash $here/../scripts/truth/sv_bwa_map.sh $threads" "$out/syn_bwa.vcf.gz"
timed delly_call env OMP_NUM_THREADS="$threads" delly call -g "$data/ref.fa" -o "$out/delly.bcf" \
  "$data/tumor.bam" "$data/normal.bam"
timed delly_filter delly filter -f somatic -s "$out/samples.tsv" -o "$out/delly.somatic.bcf" "$out/delly.bcf"

echo "# uptime: $(uptime)"
echo -e "step\twall_s\tcpu_s\tpeak_rss_mib"
cat "$out/rows.tsv"
python3 - "$out/rows.tsv" <<'PY'
import sys
rows = {f[0]: (float(f[1]), float(f[2])) for f in (l.split("\t") for l in open(sys.argv[1]))}
chain = rows["tnsv"][0] + rows["detect_bwa"][0]
delly = rows["delly_call"][0] + rows["delly_filter"][0]
share = (rows["detect_bwa"][0] - rows["detect"][0]) / chain if chain else 0.0
print("chain (TNsv + sv_detect with bwa) %.2f s, delly %.2f s, ratio %.2f; realignment share %.0f%%"
      % (chain, delly, chain / delly if delly else 0.0, 100 * share))
PY
for calls in syn.vcf.gz syn_bwa.vcf.gz delly.somatic.bcf; do
  python3 "$here/../scripts/truth/compare_sv.py" --truth "$data/sv_truth.vcf.gz" --calls "$out/$calls" \
    --name "${calls%%.*}" | grep -P "\t(DEL|DUP|INV)\t"
done
