#!/usr/bin/env bash
# The fusion-mode SV chain with the defaults (TNsv, then sv_detect with the
# read-pair stage on) beside delly (call, then filter -f somatic) on a
# somatic SV harness pair, at -t 1 and -t 8: wall seconds, CPU seconds and
# peak RSS of each step, the load beside each run, the shares of the
# read-pair stage's timers ("BAMTrav": the window jobs; "RPProcess",
# "fetch2nd": their read work) in sv_detect's wall time, the read-pair
# stage's 1->8 speed-up, whether both thread counts wrote the same records,
# and the per-type scores of the chain and delly. Targets: the -t 8 chain
# faster than delly; the read-pair stage at least 5x faster at -t 8.
#   bench/sv_chain_vs_delly.sh [build-dir] [work-dir] [threads]
# threads (8) is the larger thread count, and delly's, for a machine shared
# with other work; the targets are stated for 8.
# work-dir keeps the slice: 20 Mb at 30x by default (QM_SOMATIC_* settings
# of scripts/truth/run_somatic.sh apply); an existing SV harness folder such
# as build/tests/sv_harness is used as it is.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
work=${2:-/tmp/sv_chain_bench}
threads=${3:-8}
[[ $threads =~ ^[1-9][0-9]*$ ]] || { echo "threads must be a positive integer, not '$threads'" >&2; exit 1; }
qm_need delly bcftools python3 /usr/bin/time
driver="$build/src/driver"
tool="$build/tests/sv_detect"
qm_sv_slice "$build" "$work"
data="$work/data"
out=$(mktemp -d)
[[ -n ${QM_KEEP_WORK:-} ]] || trap 'rm -rf "$out"' EXIT
printf 'tumor\ttumor\nnormal\tcontrol\n' > "$out/samples.tsv"

# timed NAME COMMAND...: one row of wall, CPU (user + system), peak RSS and load.
timed() {
  local name=$1
  shift
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  /usr/bin/time -f "%e %U %S %M" -o "$out/$name.time" "$@" > "$out/$name.log" 2>&1 \
    || { echo "$name failed: $(tail -3 "$out/$name.log")" >&2; exit 1; }
  read -r wall user sys rss < "$out/$name.time"
  printf '%s\t%s\t%.2f\t%d\t%s\n' "$name" "$wall" "$(echo "$user + $sys" | bc)" "$(( rss / 1024 ))" "$load" \
    >> "$out/rows.tsv"
}
: > "$out/rows.tsv"
for t in 1 "$threads"; do
  timed "tnsv_t$t" "$driver" -t "$t" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" \
    --algo TNsv --tumor_sample tumor --normal_sample normal "$out/tnsv"
  timed "detect_t$t" "$tool" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" --tumor_sample tumor \
    --normal_sample normal --data "$out/tnsv.data.vcf.gz" --mate "$out/tnsv.mat.vcf.gz" -t "$t" --timers \
    "$out/chain_t$t.vcf.gz"
done
timed delly_call env OMP_NUM_THREADS="$threads" delly call -g "$data/ref.fa" -o "$out/delly.bcf" \
  "$data/tumor.bam" "$data/normal.bam"
timed delly_filter delly filter -f somatic -s "$out/samples.tsv" -o "$out/delly.somatic.bcf" "$out/delly.bcf"

echo "# uptime at the end: $(uptime)"
echo -e "step\twall_s\tcpu_s\tpeak_rss_mib\tload_before"
cat "$out/rows.tsv"
cmp -s <(zcat "$out/chain_t1.vcf.gz" | grep -v '^##') <(zcat "$out/chain_t$threads.vcf.gz" | grep -v '^##') &&
  echo "records identical at -t 1 and -t $threads" || echo "records DIFFER between -t 1 and -t $threads"
python3 - "$out" "$threads" <<'PY'
import re, sys
out, hi = sys.argv[1], sys.argv[2]
rows = {f[0]: (float(f[1]), float(f[2])) for f in (l.split("\t") for l in open(out + "/rows.tsv"))}
def timer(t, name):
    # "NAME: N calls U user S sys R real": R is wall seconds summed over
    # the threads that ran the scopes.
    for line in open("%s/detect_t%s.log" % (out, t)):
        if line.split(" ")[0] == name + ":":
            nums = re.findall(r"[0-9]+\.[0-9]+", line)
            return float(nums[-1]) if nums else 0.0
    return 0.0
for t in ("1", hi):
    wall = rows["detect_t" + t][0]
    shares = ", ".join("%s %.0f%%" % (n, 100 * timer(t, n) / wall if wall else 0)
                       for n in ("BAMTrav", "RPProcess", "fetch2nd"))
    print("-t %s sv_detect %.2f s; timer seconds (thread-summed) against it: %s" % (t, wall, shares))
b1, bn = timer("1", "BAMTrav"), timer(hi, "BAMTrav")
print("read-pair stage speed-up 1->%s: %.2fx" % (hi, b1 / bn if bn else 0))
chain = rows["tnsv_t" + hi][0] + rows["detect_t" + hi][0]
delly = rows["delly_call"][0] + rows["delly_filter"][0]
print("chain at -t %s %.2f s, delly %.2f s, ratio %.2f" % (hi, chain, delly, chain / delly if delly else 0))
PY
for calls in "chain_t$threads.vcf.gz" delly.somatic.bcf; do
  python3 "$here/../scripts/truth/compare_sv.py" --truth "$data/sv_truth.vcf.gz" --calls "$out/$calls" \
    --name "${calls%%.*}"
done
