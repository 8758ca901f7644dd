#!/usr/bin/env bash
# The breakend solver on about 50,000 single breakends over a generated
# two-contig reference: a quarter of them the two sides of planted
# junctions (each side's 100 reference bases and the 15 bases seen across
# the junction), the rest random single breakends. Runs SVSolver at -t 1 and
# -t 8 and prints wall time, peak RSS and the share of the "svsolver_solve"
# timer (the quadratic search) of each run, and the 1 -> 8 speed-up.
# Target: a speed-up of at least 5x.
#   bench/svsolver_scaling.sh [build-dir] [breakends]
set -euo pipefail
build=${1:-build}
count=${2:-50000}
driver="$build/src/driver"
[[ -x $driver ]] || driver="$build/driver"
[[ -x $driver ]] || { echo "no driver in $build" >&2; exit 1; }
for tool in samtools bgzip tabix python3; do command -v "$tool" > /dev/null || { echo "$tool not installed" >&2; exit 1; }; done
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time not installed" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
[[ -n ${QM_KEEP_WORK:-} ]] || trap 'rm -rf "$work"' EXIT

python3 "$here/../scripts/synth_ref.py" "$work/ref.fa" 5 c1:20000000 c2:10000000 > /dev/null
samtools faidx "$work/ref.fa"
python3 - "$work/ref.fa" "$count" "$work/bnd.vcf" "$here/../tests/algo/sv" <<'PY'
import random, sys
ref_path, count, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
# The single-breakend records of the solver's truth test.
sys.path.insert(0, sys.argv[4])
from svsolver_truth import HAP, ACROSS, own, read_fasta, record, write_vcf
ref = read_fasta(ref_path)
names = sorted(ref)
rng = random.Random(3)
taken = set()

def side_at():
    while True:
        c = rng.choice(names)
        p = rng.randint(HAP + 10, len(ref[c]) - HAP - 10)
        if all((c, p + d) not in taken for d in range(-3, 4)):
            taken.add((c, p))
            return (c, p, rng.randint(0, 1))

rows = []
for i in range(count // 8):
    a, b = side_at(), side_at()
    rows.append(record(ref, a, own(ref, b, ACROSS), "p%da" % i))
    rows.append(record(ref, b, own(ref, a, ACROSS), "p%db" % i))
while len(rows) < count:
    rows.append(record(ref, side_at(), "".join(rng.choice("ACGT") for _ in range(ACROSS)), "r%d" % len(rows)))
rows.sort(key=lambda r: (names.index(r[0]), r[1]))
write_vcf(out, ref, rows)
PY
bgzip -f "$work/bnd.vcf"
tabix -f -p vcf "$work/bnd.vcf.gz"

declare -A wall
for t in 1 8; do
  /usr/bin/time -f "%e %M" -o "$work/time$t" "$driver" -t "$t" -r "$work/ref.fa" --algo SVSolver \
    --vcf "$work/bnd.vcf.gz" "$work/out$t.vcf.gz" 2> "$work/log$t"
  read -r secs kb < "$work/time$t"
  wall[$t]=$secs
  solve=$(grep -m1 'svsolver_solve' "$work/log$t" || true)
  paired=$(zcat "$work/out$t.vcf.gz" | grep -c 'BNDOVL=' || true)
  printf -- '-t %s: wall %s s, peak RSS %s MB, %s of %s records paired\n  timer: %s\n' \
    "$t" "$secs" "$(( kb / 1024 ))" "$paired" "$count" "${solve:-none}"
done
cmp -s <(zcat "$work/out1.vcf.gz") <(zcat "$work/out8.vcf.gz") || { echo "outputs differ between -t 1 and -t 8" >&2; exit 1; }
python3 -c "import sys; a, b = map(float, sys.argv[1:]); print('speed-up 1 -> 8: %.2fx (target 5x)' % (a / b if b else 0))" \
  "${wall[1]}" "${wall[8]}"
echo "load: $(uptime)"
