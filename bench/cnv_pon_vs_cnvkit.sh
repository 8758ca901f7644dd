#!/usr/bin/env bash
# CNV's panel-of-normals creation from 40 generated normals' read-count
# tables over 20,000 targets (--coverage, no reads) beside `cnvkit
# reference` building its pooled reference from the same normals' coverage
# files (.cnn, the same counts as depths). Prints wall time and peak
# resident memory of both and cnvkit's time over ours. Target: faster than
# cnvkit (ratio above 1).
#   bench/cnv_pon_vs_cnvkit.sh [build-dir] [normals] [targets]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
normals=${2:-40}
targets=${3:-20000}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
qm_need cnvkit python3 samtools
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Targets of 150 to 400 bases every 1,000 on two contigs; per normal a depth
# and per target a capture efficiency, with Poisson-like noise; a few
# targets that capture almost nothing.
python3 - "$work" "$normals" "$targets" <<'PY'
import math, os, random, sys
work, normals, targets = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(11)
half = (targets + 1) // 2
contigs = [("b1", half * 1000 + 1000), ("b2", (targets - half) * 1000 + 1000)]
with open(os.path.join(work, "ref.fa"), "w") as fa:
    for name, length in contigs:
        fa.write(f">{name}\n")
        line = "ACGT" * 15
        for _ in range(length // 60):
            fa.write(line + "\n")
rows = []
for c, (name, length) in enumerate(contigs):
    for k in range(half if c == 0 else targets - half):
        start = 500 + 1000 * k
        rows.append((name, start, start + rng.randint(150, 400), f"t{len(rows)}"))
efficiency = [0.02 if rng.random() < 0.02 else rng.uniform(0.5, 1.5) for _ in rows]
depth = [rng.uniform(0.7, 1.3) for _ in range(normals)]
counts = [[max(0, round(rng.gauss(m, math.sqrt(m)))) for m in (200 * e * d for d in depth)] for e in efficiency]
names = [f"N{j:02d}" for j in range(normals)]
with open(os.path.join(work, "normals.tsv"), "w") as t:
    t.write("##fileFormat  = tsv\n##title= Read counts per target and sample\n")
    t.write("contig\tstart\tstop\tname\t" + "\t".join(names) + "\n")
    for (name, s, e, g), row in zip(rows, counts):
        t.write(f"{name}\t{s}\t{e}\t{g}\t" + "\t".join(map(str, row)) + "\n")
# cnvkit's coverage files: mean depth per base of 100-base reads, and its log2.
for j, sample in enumerate(names):
    with open(os.path.join(work, f"{sample}.targetcoverage.cnn"), "w") as c:
        c.write("chromosome\tstart\tend\tgene\tdepth\tlog2\n")
        for (name, s, e, g), row in zip(rows, counts):
            d = row[j] * 100 / (e - s)
            c.write(f"{name}\t{s}\t{e}\t{g}\t{d:.4f}\t{math.log2(d) if d > 0 else -20:.4f}\n")
    with open(os.path.join(work, f"{sample}.antitargetcoverage.cnn"), "w") as c:
        c.write("chromosome\tstart\tend\tgene\tdepth\tlog2\n")
PY
samtools faidx "$work/ref.fa"

row() { printf '%-32s %9.2f %9d\n' "$1" "$2" "$3"; }
printf '%-32s %9s %9s\n' run seconds peak-MB
read -r ow om < <(qm_timed "$work" "$driver -t 8 -r $work/ref.fa --algo CNV --coverage $work/normals.tsv \
  --create_pon $work/pon.h5")
row "CNV --create_pon ($normals x $targets)" "$ow" "$om"
echo "  load average $(cut -d' ' -f1-3 /proc/loadavg)"
read -r cw cm < <(qm_timed "$work" "cd $work && cnvkit reference $work/N*.cnn -o $work/reference.cnn")
row "cnvkit reference" "$cw" "$cm"
echo "  load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "cnvkit / CNV: $(python3 -c "print(f'{$cw / $ow:.2f}')") (target above 1)"
