#!/usr/bin/env bash
# TNhaplotyper2's ".stats" callable count on the small somatic harness slice
# (made here if missing) against samtools depth of the pair: at a callable
# depth of 10 and at one near the pair's mean total depth, the count must
# lie within -0.1% and +0.5% of the positions where the tumour's and the
# normal's depths (deletions counted, mapping quality 20 and read length 30
# up) sum to that depth. The active loci below the depth add the rest.
#   tests/truth/tnhaplotyper2_callable_peer.sh WORKDIR DRIVER
set -euo pipefail
work=${1:?usage: tnhaplotyper2_callable_peer.sh WORKDIR DRIVER}
driver=${2:?usage: tnhaplotyper2_callable_peer.sh WORKDIR DRIVER}
here=$(cd "$(dirname "$0")" && pwd)
data=$work/data
if [ ! -s "$data/normal.bam.bai" ]; then
  QM_SOMATIC_CONTIGS=${QM_SOMATIC_CONTIGS:-"c1:300000 c2:200000"} QM_SOMATIC_PEERS= QM_SOMATIC_THREADS=2 \
    bash "$here/../../scripts/truth/run_somatic.sh" "$work"
fi
out=$work/tnhaplotyper2_callable
rm -rf "$out"
mkdir -p "$out"
samtools depth -a -J -Q 20 -l 30 "$data/tumor.bam" "$data/normal.bam" | awk '{print $3 + $4}' > "$out/depth.txt"
mean=$(awk '{s += $1} END {printf "%d", s / NR}' "$out/depth.txt")
for depth in 10 "$mean"; do
  "$driver" -t 2 -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" --algo TNhaplotyper2 \
    --tumor_sample tumor --normal_sample normal --callable_depth "$depth" "$out/calls.$depth.vcf.gz" \
    2> "$out/driver.$depth.log"
  ours=$(awk '$1 == "callable" {print $2}' "$out/calls.$depth.vcf.gz.stats")
  theirs=$(awk -v d="$depth" '$1 >= d && $1 > 0' "$out/depth.txt" | wc -l)
  python3 - "$depth" "$ours" "$theirs" <<'PY'
import sys
depth, ours, theirs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
share = (ours - theirs) / theirs
print("callable_depth %s: callable %d, samtools depth %d, %+.4f%%" % (depth, ours, theirs, 100 * share))
if not -0.001 <= share <= 0.005:
    sys.exit("callable count outside -0.1%% .. +0.5%% of samtools depth at %s" % depth)
PY
done
