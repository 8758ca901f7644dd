#!/usr/bin/env bash
# Genotype-model features of a 1,000,000-line single-sample VCF on one
# thread (extraction, neighbourhood values, encoding and mirroring, through
# vmodel_dump --count) beside `bcftools query` printing the same INFO and
# FORMAT fields of the same file; prints records per second of both and the
# time ratio (at most 1: no slower than bcftools). Best of three runs each.
# Usage: bench/vmodel_features.sh [build-dir] [data-dir] [records]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/bench_data/vmodel}
records=${3:-1000000}
qm_need bcftools bgzip python3
dump=""
for d in "$build/bench/vmodel_dump" "$build/tests/vmodel_dump"; do [[ -x $d ]] && { dump=$d; break; }; done
[[ -n $dump ]] || { echo "no vmodel_dump under $build: configure with -DQM_BENCH=ON (or -DQM_TESTS=ON)" >&2; exit 1; }
[[ $records =~ ^[0-9]+$ ]] || { echo "records must be an integer" >&2; exit 1; }
mkdir -p "$data"
vcf="$data/features_$records.vcf.gz"
if [[ ! -s $vcf ]]; then
  echo "making $vcf" >&2
  python3 - "$records" <<'PY' | bgzip -@4 -c > "$vcf.tmp"
import random, sys
n = int(sys.argv[1])
rng = random.Random(61)
w = sys.stdout.write
w("##fileformat=VCFv4.2\n##contig=<ID=chr1,length=250000000>\n##contig=<ID=chr2,length=250000000>\n")
for k, num, typ in (("AC", "A", "Integer"), ("DP", "1", "Integer"), ("MQ", "1", "Float"), ("MQRankSum", "1", "Float"),
                    ("FS", "1", "Float"), ("SOR", "1", "Float"), ("QD", "1", "Float"), ("MLEAF", "A", "Float"),
                    ("RU", "1", "String"), ("RPA", ".", "Integer"), ("ReadPosEndDist", "1", "Float"),
                    ("RAW_MQ", "1", "Float")):
    w('##INFO=<ID=%s,Number=%s,Type=%s,Description="%s">\n' % (k, num, typ, k))
w('##INFO=<ID=DB,Number=0,Type=Flag,Description="DB">\n')
for k, num, typ in (("GT", "1", "String"), ("AD", "R", "Integer"), ("DP", "1", "Integer"), ("GQ", "1", "Integer"),
                    ("PL", "G", "Integer"), ("SB", "4", "Integer")):
    w('##FORMAT=<ID=%s,Number=%s,Type=%s,Description="%s">\n' % (k, num, typ, k))
w("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsample\n")
pos, chrom = 0, "chr1"
for i in range(n):
    if i == n // 2:
        pos, chrom = 0, "chr2"
    pos += rng.randint(1, 600)
    dp = rng.randint(5, 60)
    kind = rng.random()
    if kind < 0.8:
        ref, alt, gt, ac, extra = "ACGT"[rng.randint(0, 3)], "ACGT"[rng.randint(0, 3)], "0/1", "1", ""
        ad, pl = "%d,%d" % (dp // 2, dp - dp // 2), "%d,0,%d" % (rng.randint(20, 900), rng.randint(20, 900))
    elif kind < 0.95:
        ref, alt, gt, ac, extra = "AT", "A", "1/1", "2", ";RU=T;RPA=5,4"
        ad, pl = "0,%d" % dp, "%d,%d,0" % (rng.randint(200, 900), rng.randint(20, 90))
    else:
        ref, alt, gt, ac, extra = "A", "AC,ACC", "1/2", "1,1", ";RU=C;RPA=2,3,4"
        ad, pl = "1,%d,%d" % (dp // 2, dp - dp // 2 - 1), "900,300,280,310,0,290"
    db = ";DB" if rng.random() < 0.3 else ""
    w("%s\t%d\t.\t%s\t%s\t%.2f\t.\tAC=%s;DP=%d;MQ=%.2f;MQRankSum=%.3f;FS=%.3f;SOR=%.3f;QD=%.2f;MLEAF=%s;"
      "ReadPosEndDist=%d%s%s\tGT:AD:DP:GQ:PL\t%s:%s:%d:%d:%s\n"
      % (chrom, pos, ref, alt, rng.uniform(10, 3000), ac, dp, rng.uniform(20, 60), rng.uniform(-3, 3),
         rng.uniform(0, 30), rng.uniform(0, 3), rng.uniform(1, 30), "0.5" if ac != "1,1" else "0.5,0.5",
         rng.randint(0, 75), extra, db, gt, ad, dp - 1, rng.randint(0, 99), pl))
PY
  mv "$vcf.tmp" "$vcf"
fi
fmt='%CHROM\t%POS\t%REF\t%ALT\t%QUAL\t%INFO/AC\t%INFO/DP\t%INFO/MQ\t%INFO/MQRankSum\t%INFO/FS\t%INFO/SOR\t%INFO/QD'
fmt+='\t%INFO/MLEAF\t%INFO/RU\t%INFO/RPA\t%INFO/ReadPosEndDist\t%INFO/RAW_MQ\t%INFO/DB[\t%GT\t%AD\t%DP\t%GQ\t%PL\t%SB]\n'
# Runs each side three times, alternating, and keeps the best wall time and
# the best CPU time (user + system) of each: on a shared machine the CPU
# time is the steadier figure.
python3 - "$records" "$dump" "$vcf" "$fmt" <<'PY'
import os, resource, subprocess, sys, time
records, dump, vcf, fmt = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
def run(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
sides = {"bcftools query": ["bcftools", "query", "-f", fmt, vcf], "vmodel features": [dump, "--count", vcf]}
best = {k: [float("inf"), float("inf")] for k in sides}
for _ in range(3):
    for name, cmd in sides.items():
        wall, cpu = run(cmd)
        best[name] = [min(best[name][0], wall), min(best[name][1], cpu)]
print("records %d  load %s" % (records, " ".join(open("/proc/loadavg").read().split()[:3])))
for name, (wall, cpu) in best.items():
    print("%-16s wall %8.3f s %10.0f records/s   cpu %8.3f s %10.0f records/s"
          % (name, wall, records / wall, cpu, records / cpu))
ours, peer = best["vmodel features"], best["bcftools query"]
print("ratio (features / bcftools query): wall %.3f, cpu %.3f (target at most 1)" % (ours[0] / peer[0], ours[1] / peer[1]))
PY
