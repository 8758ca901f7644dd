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
python3 - "$work/ref.fa" "$count" "$work/bnd.vcf" <<'PY'
import random, sys
ref_path, count, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
COMP = str.maketrans("ACGT", "TGCA")
rc = lambda s: s.translate(COMP)[::-1]
seqs, name = {}, None
for line in open(ref_path):
    if line.startswith(">"):
        name = line[1:].split()[0]
        seqs[name] = []
    else:
        seqs[name].append(line.strip().upper())
ref = {n: "".join(v) for n, v in seqs.items()}
names = sorted(ref)
rng = random.Random(3)
HAP, ACROSS = 100, 15
taken = set()

def side_at():
    while True:
        c = rng.choice(names)
        p = rng.randint(HAP + 10, len(ref[c]) - HAP - 10)
        if all((c, p + d) not in taken for d in range(-3, 4)):
            taken.add((c, p))
            return (c, p, rng.randint(0, 1))

def own(e, n):
    c, p, side = e
    t = p - 1
    return ref[c][t:t + n] if side == 0 else rc(ref[c][t - n + 1:t + 1])

def line(e, across):
    c, p, side = e
    t = p - 1
    base = ref[c][t]
    if side == 1:
        alt, hap = base + across + ".", ref[c][t - HAP + 1:t + 1]
    else:
        alt, hap = "." + rc(across) + base, ref[c][t:t + HAP]
    return (names.index(c), p, "%s\t%d\t.\t%s\t%s\t.\tPASS\tBNDHAP=%s|%dM\tAD\t0,10" % (c, p, base, alt, hap, HAP))

rows = []
for _ in range(count // 8):
    a, b = side_at(), side_at()
    rows.append(line(a, own(b, ACROSS)))
    rows.append(line(b, own(a, ACROSS)))
while len(rows) < count:
    rows.append(line(side_at(), "".join(rng.choice("ACGT") for _ in range(ACROSS))))
rows.sort()
with open(out, "w") as f:
    f.write("##fileformat=VCFv4.2\n")
    for n in names:
        f.write("##contig=<ID=%s,length=%d>\n" % (n, len(ref[n])))
    f.write('##INFO=<ID=BNDHAP,Number=A,Type=String,Description="Breakend haplotype">\n')
    f.write('##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">\n')
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tT\n")
    for r in rows:
        f.write(r[2] + "\n")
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
