#!/usr/bin/env bash
# TNsnv writing all five wiggle tracks on a 20 Mb somatic harness pair
# beside `samtools depth -a -s` of both BAMs: wall time and peak memory at
# -t 1 and -t 8, the stage timer shares, and the share of positions where
# the depth tracks equal samtools' (-q 5 -Q 1, mates counted once).
# Targets: -t 8 faster than samtools depth; 1 -> 8 speed-up at least 5x.
#   bench/tnsnv_vs_samtools_depth.sh [build-dir] [work-dir]
# work-dir as for bench/tnsnv_vs_peers.sh, whose pair this shares.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
work=${2:-$build/tnsnv-bench}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
qm_need samtools python3
export QM_SOMATIC_CONTIGS=${QM_SOMATIC_CONTIGS:-b1:12000000 b2:8000000}
if [ ! -s "$work/data/normal.bam.bai" ]; then
  QM_SOMATIC_PEERS="" bash "$here/../scripts/truth/run_somatic.sh" "$work" > "$work.log" 2>&1 ||
    { tail -20 "$work.log" >&2; exit 1; }
fi
data="$work/data"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '%-26s %9s %9s\n' run seconds peak-MB
declare -A wall
for n in 1 8; do
  tracks=""
  for t in stdcov q20cov power tumor_depth normal_depth; do tracks+=" --${t}_out $tmp/$t$n.wig"; done
  read -r w m < <(qm_timed "$tmp" "$driver -t $n -r $data/ref.fa -i $data/tumor.bam -i $data/normal.bam \
    --algo TNsnv --tumor_sample tumor --normal_sample normal $tracks $tmp/calls$n.vcf.gz")
  wall[$n]=$w
  printf '%-26s %9.2f %9d\n' "TNsnv -t $n" "$w" "$m"
  grep -E '^(Engine_exec|fetch|fetch_ref|fetch_db|fetch_vcf|find_overlaps|stage1|stage2|stage3): ' "$tmp/log" |
    sed 's/^/    /'
done
read -r sw sm < <(qm_timed "$tmp" "samtools depth -a -s $data/tumor.bam > $tmp/t.txt && \
  samtools depth -a -s $data/normal.bam > $tmp/n.txt")
printf '%-26s %9.2f %9d\n' "samtools depth -a -s (both)" "$sw" "$sm"
python3 -c "print(f'speed-up 1 -> 8: {${wall[1]} / ${wall[8]}:.1f}x; samtools / TNsnv -t 8: {$sw / ${wall[8]}:.2f}')"
samtools depth -a -s -q 5 -Q 1 "$data/tumor.bam" > "$tmp/tq.txt"
samtools depth -a -s -q 5 -Q 1 "$data/normal.bam" > "$tmp/nq.txt"
python3 - "$tmp" <<'PY'
import sys
tmp = sys.argv[1]
def wig(path):
    out, contig, pos = {}, None, 0
    for line in open(path):
        if line.startswith("track"):
            continue
        if line.startswith("fixedStep"):
            f = dict(x.split("=") for x in line.split()[1:])
            contig, pos = f["chrom"], int(f["start"])
            continue
        out[(contig, pos)] = int(line)
        pos += 1
    return out
for name, track, peer in [("tumour", "tumor_depth8.wig", "tq.txt"), ("normal", "normal_depth8.wig", "nq.txt")]:
    w = wig(f"{tmp}/{track}")
    same = 0
    for line in open(f"{tmp}/{peer}"):
        c, p, d = line.split()
        if w.get((c, int(p))) == int(d):
            same += 1
    print(f"{name} depth track equal to samtools depth -q 5 -Q 1 at {100 * same / max(len(w), 1):.2f}% of its positions")
PY
