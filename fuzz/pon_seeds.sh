#!/usr/bin/env bash
# Writes the seeds of pon_file_fuzz into OUTDIR: panels of normals made by
# CNV from read-count tables of a few targets and normals (a table stands in
# for the reads), of 8 to 40 targets and 3 to 6 normals.
#   fuzz/pon_seeds.sh DRIVER OUTDIR
set -euo pipefail
driver=${1:?usage: pon_seeds.sh DRIVER OUTDIR}
out=${2:?usage: pon_seeds.sh DRIVER OUTDIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A reference of two contigs.
python3 - "$work/ref.fa" <<'PY'
import random, sys
random.seed(3)
with open(sys.argv[1], "w") as f:
    for name in ("c1", "c2"):
        s = "".join(random.choice("ACGT") for _ in range(12000))
        f.write(">%s\n%s\n" % (name, "\n".join(s[i:i + 60] for i in range(0, len(s), 60))))
PY
samtools faidx "$work/ref.fa"

# TARGETS SAMPLES SEED: a table of that many targets (the first 25 on c1)
# and normals, counts 90 to 110.
table() {
  python3 - "$1" "$2" "$3" <<'PY'
import random, sys
n, samples, seed = map(int, sys.argv[1:])
random.seed(seed)
print("##fileFormat  = tsv\n##title= Read counts per target and sample")
print("\t".join(["contig", "start", "stop", "name"] + ["S%d" % s for s in range(samples)]))
for i in range(n):
    start = 400 * (i if i < 25 else i - 25)
    counts = [str(90 + random.randrange(21)) for _ in range(samples)]
    print("\t".join([("c1" if i < 25 else "c2"), str(start), str(start + 150), "T%d" % i] + counts))
PY
}
for shape in "8 3 1" "12 4 2" "30 5 3" "40 6 4"; do
  set -- $shape
  table "$1" "$2" "$3" > "$work/t.tsv"
  "$driver" -r "$work/ref.fa" --algo CNV --coverage "$work/t.tsv" --create_pon "$out/pon_$1_$2.h5" > /dev/null 2>&1
  rm -f "$out/pon_$1_$2.h5.targetWeights"
done
ls "$out"
