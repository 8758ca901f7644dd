#!/usr/bin/env bash
# TNsnv's tumour and normal depth tracks against samtools depth on the small
# somatic harness slice (the one SomaticTruth.HarnessScoresTruthAndPeer
# makes; made here if missing). samtools counts overlapping mates once and
# drops deletions; TNsnv also counts a pair once, but where the two mates
# disagree (two different bases, or a base against a deletion) its mate rules
# may keep a different count. So at least 99.5% of each track's positions
# must agree, and every position that differs must hold such a pair, as
# samtools mpileup shows it read by read.
#   tests/truth/tnsnv_depth_peer.sh WORKDIR DRIVER
set -euo pipefail
work=${1:?usage: tnsnv_depth_peer.sh WORKDIR DRIVER}
driver=${2:?usage: tnsnv_depth_peer.sh WORKDIR DRIVER}
here=$(cd "$(dirname "$0")" && pwd)
data=$work/data
if [ ! -s "$data/normal.bam.bai" ]; then
  QM_SOMATIC_CONTIGS=${QM_SOMATIC_CONTIGS:-"c1:300000 c2:200000"} QM_SOMATIC_PEERS= QM_SOMATIC_THREADS=2 \
    bash "$here/../../scripts/truth/run_somatic.sh" "$work"
fi
out=$work/depth_peer
rm -rf "$out"
mkdir -p "$out"
"$driver" -t 2 -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" --algo TNsnv \
  --tumor_sample tumor --normal_sample normal --tumor_depth_out "$out/tumor.wig" \
  --normal_depth_out "$out/normal.wig" "$out/calls.vcf" 2> "$out/driver.log"
for s in tumor normal; do
  samtools depth -a -s -q 5 -Q 1 "$data/$s.bam" > "$out/$s.depth"
  python3 - "$out/$s.wig" "$out/$s.depth" "$out/$s.diff.bed" <<'PY'
import sys
wig, depth, diff_bed = sys.argv[1:]
track, chrom, pos = {}, None, 0
for line in open(wig):
    if line.startswith("fixedStep"):
        fields = dict(f.split("=") for f in line.split()[1:])
        chrom, pos = fields["chrom"], int(fields["start"])
    elif not line.startswith("track"):
        track[(chrom, pos)] = int(line)
        pos += 1
compared, differ = 0, []
for line in open(depth):
    c, p, d = line.split()
    ours = track.get((c, int(p)))
    if ours is None:
        continue
    compared += 1
    if ours != int(d):
        differ.append((c, int(p), ours, int(d)))
if compared < 0.99 * len(track):
    sys.exit("%s: samtools depth covers %d of the track's %d positions" % (wig, compared, len(track)))
share = 1 - len(differ) / compared
print("%s: %d positions, %d differ, agreement %.4f" % (wig, compared, len(differ), share))
if share < 0.995:
    sys.exit("%s agrees with samtools depth at %.4f of positions, expected at least 0.995" % (wig, share))
with open(diff_bed, "w") as out:
    for c, p, ours, theirs in differ:
        out.write("%s\t%d\t%d\t%d\t%d\n" % (c, p - 1, p, ours, theirs))
PY
  # Every base of every read at the differing positions, overlap handling
  # off, so that both mates of a pair show.
  if [ -s "$out/$s.diff.bed" ]; then
    samtools mpileup -x -B -A -Q 0 -q 1 --output-QNAME -f "$data/ref.fa" -l "$out/$s.diff.bed" \
      "$data/$s.bam" 2> /dev/null > "$out/$s.mpileup"
  else
    : > "$out/$s.mpileup"
  fi
  python3 - "$out/$s.diff.bed" "$out/$s.mpileup" <<'PY'
import re, sys
diff_bed, pileup = sys.argv[1:]
def read_bases(text):
    # One symbol per read: a base (either case), '*' or '#' for a deletion,
    # with read starts, ends and indel texts dropped.
    out, i = [], 0
    while i < len(text):
        ch = text[i]
        if ch == "^":
            i += 2
            continue
        if ch == "$":
            i += 1
            continue
        if ch in "+-":
            m = re.match(r"[+-](\d+)", text[i:])
            i += len(m.group(0)) + int(m.group(1))
            continue
        out.append(ch)
        i += 1
    return out
explained = set()
for line in open(pileup):
    f = line.rstrip("\n").split("\t")
    ref = f[2].upper()
    bases = read_bases(f[4])
    names = f[6].split(",") if len(f) > 6 and f[6] else []
    if len(bases) != len(names):
        sys.exit("unexpected mpileup line: %s" % line)
    seen = {}
    for b, n in zip(bases, names):
        b = "*" if b in "*#" else (ref if b in ".," else b.upper())
        if n in seen and seen[n] != b:
            explained.add((f[0], int(f[1])))
        seen.setdefault(n, b)
unexplained = []
for line in open(diff_bed):
    c, _, p, ours, theirs = line.split()
    if (c, int(p)) not in explained:
        unexplained.append("%s:%s ours %s samtools %s" % (c, p, ours, theirs))
if unexplained:
    sys.exit("%d differing positions hold no disagreeing mate pair:\n%s" % (
        len(unexplained), "\n".join(unexplained[:20])))
PY
done
