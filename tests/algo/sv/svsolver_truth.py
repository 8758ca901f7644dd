#!/usr/bin/env python3
"""SVSolver on the somatic harness's planted structural variants.

Plants the harness's SVs on a small generated reference (the same scripts
and settings the somatic harness runs), then writes two single-breakend
records per planted junction: each side's 100 reference bases read outward
from the junction with an exact CIGAR, the 15 bases seen across the
junction as inserted bases, AD 0,10; plus 200 random single breakends that
belong to no junction. SVSolver must pair exactly the planted sides, every
mate ALT naming the other side's position and bracket as the truth's BND
records do, and leave the random ones as they were.

usage: svsolver_truth.py WORKDIR DRIVER
"""
import os
import random
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "..", "scripts")
SEED = 11
CONTIGS = ["c1:300000", "c2:200000"]
HAP = 100       # reference bases of each side
ACROSS = 15     # bases seen past the junction
RANDOM = 200
COMP = str.maketrans("ACGTacgtNn", "TGCAtgcaNn")

sys.path.insert(0, os.path.join(SCRIPTS, "truth"))
import plant_truth  # noqa: E402


def revcomp(s):
    return s.translate(COMP)[::-1]


def run(*args, **kw):
    subprocess.run(list(args), check=True, **kw)


def read_fasta(path):
    """{contig: upper-case bases}"""
    return {name: seq.upper() for name, seq in plant_truth.read_fasta(path)}


def plant(work):
    """The harness's planted SVs on a fresh reference: (ref, truth lines)."""
    run(sys.executable, os.path.join(SCRIPTS, "synth_ref.py"), "ref.fa", str(SEED), *CONTIGS, cwd=work,
        stdout=subprocess.DEVNULL)
    run("samtools", "faidx", "ref.fa", cwd=work)
    truth = os.path.join(SCRIPTS, "truth")
    run(sys.executable, os.path.join(truth, "plant_truth.py"), "ref.fa", str(SEED), ".", cwd=work)
    run(sys.executable, os.path.join(truth, "plant_somatic.py"), "ref.fa", "truth.vcf", str(SEED), "0.8", ".",
        cwd=work)
    run(sys.executable, os.path.join(truth, "plant_sv.py"), "ref.fa", "truth.vcf", "somatic.vcf", str(SEED), "0.8",
        ".", cwd=work)
    lines = [l.rstrip("\n").split("\t") for l in open(os.path.join(work, "sv_truth.vcf")) if not l.startswith("#")]
    return read_fasta(os.path.join(work, "ref.fa")), lines


def junctions(lines):
    """Pairs of sides (contig, 1-based POS, side) joined by a planted SV;
    side 1 keeps the reference before POS, side 0 the reference from POS on."""
    out = []
    bnds = {}
    for f in lines:
        chrom, pos, ident, alt, info = f[0], int(f[1]), f[2], f[4], f[7]
        kv = dict(x.split("=", 1) for x in info.split(";") if "=" in x)
        if alt == "<DEL>":
            end = int(kv["END"])
            out.append(((chrom, pos, 1), (chrom, end + 1, 0)))
        elif alt == "<DUP>":
            end = int(kv["END"])
            out.append(((chrom, end, 1), (chrom, pos + 1, 0)))
        elif alt == "<INV>":
            end = int(kv["END"])
            out.append(((chrom, pos, 1), (chrom, end, 1)))
            out.append(((chrom, pos + 1, 0), (chrom, end + 1, 0)))
        elif "[" in alt or "]" in alt:
            bnds[ident] = (chrom, pos, 1 if alt[0] not in "[]" else 0, kv["MATEID"])
    for ident, (chrom, pos, side, mate) in sorted(bnds.items()):
        if ident < mate:
            m = bnds[mate]
            out.append(((chrom, pos, side), (m[0], m[1], m[2])))
    return out


def own(ref, e, n):
    """n bases of e's own side read away from the junction."""
    chrom, pos, side = e
    t = pos - 1
    s = ref[chrom]
    return s[t:t + n] if side == 0 else revcomp(s[t - n + 1:t + 1])


def record(ref, e, across, ident):
    """A single-breakend line for side e, `across` being the bases past its
    junction read away from e."""
    chrom, pos, side = e
    t = pos - 1
    s = ref[chrom]
    base = s[t]
    if side == 1:
        alt, hap = base + across + ".", s[t - HAP + 1:t + 1]
    else:
        alt, hap = "." + revcomp(across) + base, s[t:t + HAP]
    return (chrom, pos, "%s\t%d\t%s\t%s\t%s\t.\tPASS\tBNDHAP=%s|%dM\tAD\t0,10" % (
        chrom, pos, ident, base, alt, hap, HAP))


def write_vcf(path, ref, records):
    """The records, in the order given, under a header of ref's contigs."""
    with open(path, "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        for n in sorted(ref):
            f.write("##contig=<ID=%s,length=%d>\n" % (n, len(ref[n])))
        f.write('##INFO=<ID=BNDHAP,Number=A,Type=String,Description="Breakend haplotype">\n')
        f.write('##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tT\n")
        for r in records:
            f.write(r[2] + "\n")


def mate_alt(ref, e, m):
    base = ref[e[0]][e[1] - 1]
    b = "[" if m[2] == 0 else "]"
    part = "%s%s:%d%s" % (b, m[0], m[1], b)
    return base + part if e[2] == 1 else part + base


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    work, driver = sys.argv[1], os.path.abspath(sys.argv[2])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    ref, lines = plant(work)
    pairs = junctions(lines)
    if len(pairs) < 30:
        sys.exit("svsolver_truth: only %d planted junctions" % len(pairs))
    records, expected, taken = [], {}, set()
    for k, (e1, e2) in enumerate(pairs):
        for e, m, tag in ((e1, e2, "a"), (e2, e1, "b")):
            records.append(record(ref, e, own(ref, m, ACROSS), "j%d%s" % (k, tag)))
            expected[(e[0], e[1])] = mate_alt(ref, e, m)
            taken.update((e[0], e[1] + d) for d in range(-3, 4))
    rng = random.Random(SEED)
    names = sorted(ref)
    singles = 0
    while singles < RANDOM:
        chrom = rng.choice(names)
        pos = rng.randint(HAP + 10, len(ref[chrom]) - HAP - 10)
        if (chrom, pos) in taken:
            continue
        taken.add((chrom, pos))
        e = (chrom, pos, rng.randint(0, 1))
        records.append(record(ref, e, "".join(rng.choice("ACGT") for _ in range(ACROSS)), "r%d" % singles))
        singles += 1
    order = {n: i for i, n in enumerate(names)}
    records.sort(key=lambda r: (order[r[0]], r[1]))
    write_vcf(os.path.join(work, "bnd.vcf"), ref, records)
    run("bgzip", "-f", "bnd.vcf", cwd=work)
    run("tabix", "-f", "-p", "vcf", "bnd.vcf.gz", cwd=work)
    with open(os.path.join(work, "driver.log"), "w") as log:
        if subprocess.run([driver, "-t", "4", "-r", "ref.fa", "--algo", "SVSolver", "--vcf", "bnd.vcf.gz",
                           "out.vcf.gz"], cwd=work, stderr=log).returncode != 0:
            sys.exit("svsolver_truth: the driver failed:\n" + open(log.name).read())
    run("bcftools", "view", "-H", "-o", os.devnull, "out.vcf.gz", cwd=work)
    out = subprocess.run(["bcftools", "view", "-H", "out.vcf.gz"], cwd=work, check=True, capture_output=True,
                         text=True).stdout.splitlines()
    if len(out) != len(records):
        sys.exit("svsolver_truth: %d records in, %d out" % (len(records), len(out)))
    faults = []
    for given, line in zip(records, out):
        f = line.split("\t")
        key = (f[0], int(f[1]))
        if key != (given[0], given[1]):
            faults.append("order: %s:%d written as %s:%s" % (given[0], given[1], f[0], f[1]))
            continue
        want = expected.get(key)
        if want is None:
            if f[4] != given[2].split("\t")[4] or "BNDOVL" in f[7]:
                faults.append("random breakend paired: %s" % line)
        elif f[4] != want or ";BNDOVL=%d" % (2 * ACROSS) not in f[7]:
            faults.append("planted side %s:%d: ALT %s, want %s (%s)" % (key[0], key[1], f[4], want, f[7][-20:]))
    print("svsolver_truth: %d planted junctions, %d random breakends, %d faults" % (len(pairs), RANDOM, len(faults)))
    if faults:
        sys.exit("\n".join(faults[:20]))


if __name__ == "__main__":
    main()
