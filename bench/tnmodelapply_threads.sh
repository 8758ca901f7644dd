#!/usr/bin/env bash
# TNModelApply on a generated tumor-normal call set (RECORDS records, 1,000,000
# by default, over a two-contig synthetic reference) with forests of 100 trees
# over 20 features per variant type, trained by python3-opencv and packed by
# tn_model_pack: records per second and peak RSS at -t 1 and -t 8 (target:
# -t 8 at least 5x faster than -t 1); the two outputs' records checked equal.
# Prints the load average beside each timing.
# Usage: bench/tnmodelapply_threads.sh [build-dir] [data-dir] [records]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/bench_data/tnmodelapply}
records=${3:-1000000}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: build the driver first" >&2; exit 1; }
pack="$build/tests/tn_model_pack"
[[ -x $pack ]] || pack="$build/bench/tn_model_pack"
[[ -x $pack ]] || { echo "no tn_model_pack in $build/tests or $build/bench: build it first" >&2; exit 1; }
[[ $records =~ ^[0-9]+$ && $records -gt 0 ]] || { echo "records must be a positive integer" >&2; exit 1; }
qm_need bgzip tabix samtools bcftools /usr/bin/python3
/usr/bin/python3 -c "import cv2" 2>/dev/null || { echo "python3-opencv not installed" >&2; exit 1; }

stamp="records=$records seed=7"
mkdir -p "$data"
if [[ ! -s $data/calls.vcf.gz.tbi || $(cat "$data/params" 2>/dev/null) != "$stamp" ]]; then
  echo "making $data ($stamp); this takes a while" >&2
  rm -f "$data/params"
  /usr/bin/python3 - "$data" "$records" <<'PY'
import random, sys
import cv2
import numpy as np
data, records = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
contigs = [("b1", max(1000, records * 60)), ("b2", max(1000, records * 40))]
with open(data + "/ref.fa", "w") as fa:
    for name, length in contigs:
        fa.write(">%s\n" % name)
        line = "ACGTTGCAAGGCTTACGATC" * 3
        for at in range(0, length, 60):
            fa.write(line[: min(60, length - at)] + "\n")
with open(data + "/calls.vcf", "w") as out:
    out.write("##fileformat=VCFv4.2\n")
    for k in range(20):
        out.write('##INFO=<ID=F%d,Number=1,Type=Float,Description="feature %d">\n' % (k, k))
    out.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    out.write('##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allele depths">\n')
    for name, length in contigs:
        out.write("##contig=<ID=%s,length=%d>\n" % (name, length))
    out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n")
    total = sum(length for _, length in contigs)
    for name, length in contigs:
        n = records * length // total if name == "b1" else records - records * contigs[0][1] // total
        step = length // (n + 1)
        for i in range(n):
            pos = 1 + i * step + rng.randrange(max(1, step))
            ref, alt = ("A", "G") if rng.random() < 0.8 else ("A", "AT")
            info = ";".join("F%d=%.3f" % (k, rng.random() * (k + 1)) for k in range(20))
            alt_depth = rng.randrange(40)
            out.write("%s\t%d\t.\t%s\t%s\t%d\tPASS\t%s\tGT:AD\t0/1:%d,%d\t0/0:30,%d\n"
                      % (name, pos, ref, alt, 20 + rng.randrange(200), info, 40 - alt_depth, alt_depth,
                         rng.randrange(3)))
np_rng = np.random.default_rng(7)
for kind, seed in (("snp", 1), ("indel", 2)):
    x = (np_rng.random((4000, 20)) * (np.arange(20) + 1)).astype(np.float32)
    y = (x[:, 0] + x[:, 3] / 4 + np_rng.random(4000) > 1.5).astype(np.int32)
    rf = cv2.ml.RTrees_create()
    rf.setMaxDepth(12)
    rf.setMinSampleCount(5)
    rf.setTermCriteria((cv2.TERM_CRITERIA_MAX_ITER, 100, 0))
    rf.train(x, cv2.ml.ROW_SAMPLE, y)
    fs = cv2.FileStorage(".yml", cv2.FILE_STORAGE_WRITE | cv2.FILE_STORAGE_MEMORY)
    rf.write(fs, "my_model")
    open("%s/%s.yml" % (data, kind), "w").write(fs.releaseAndGetString())
PY
  samtools faidx "$data/ref.fa"
  bgzip -f -@4 "$data/calls.vcf"
  tabix -f -p vcf "$data/calls.vcf.gz"
  echo "$stamp" > "$data/params"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
snp=$(printf 'F%d,' $(seq 0 19)); snp=${snp%,}
indel=$(for k in $(seq 0 19); do printf 'F%d/(F%d+1)+AD<0>[1],' "$k" $(( (k + 1) % 20 )); done); indel=${indel%,}
"$pack" "$work/tn.model" 0.5 "$snp" "$data/snp.yml" "$indel" "$data/indel.yml"
row() {  # NAME COMMAND: prints "wall peak"
  local load w mem
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  read -r w mem < <(qm_timed "$work" "$2")
  printf '%-16s wall %7.2f s  %9.0f records/s  peak %6s MB  load %s\n' "$1" "$w" \
    "$(python3 -c "import sys; print($records / max(float(sys.argv[1]), 1e-9))" "$w")" "$mem" "$load" >&2
  echo "$w"
}
in="$data/calls.vcf.gz"
t1=$(row "-t 1" "'$driver' -t 1 -r '$data/ref.fa' --algo TNModelApply -v '$in' -m '$work/tn.model' '$work/t1.vcf.gz'")
t8=$(row "-t 8" "'$driver' -t 8 -r '$data/ref.fa' --algo TNModelApply -v '$in' -m '$work/tn.model' '$work/t8.vcf.gz'")
cmp -s <(bcftools view -H "$work/t1.vcf.gz") <(bcftools view -H "$work/t8.vcf.gz") \
  || { echo "records differ: -t 1 and -t 8" >&2; exit 1; }
python3 -c "import sys; a, b = map(float, sys.argv[1:]); \
print('TNModelApply speed-up 1 -> 8 threads: %.2fx (target at least 5)' % (a / b if b else float('inf')))" "$t1" "$t8"
