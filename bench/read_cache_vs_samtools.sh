#!/usr/bin/env bash
# Decoding every record of a BAM through the read cache on one thread, next
# to `samtools view -c -@0` on the same file in the same run; prints our time
# over samtools' (below 1.00 means we are faster). Needs a build with
# -DQM_BENCH=ON.
#   bench/read_cache_vs_samtools.sh [build-dir] [indexed.bam]
# Without a BAM one of about QM_READ_CACHE_BENCH_MB (default 1024) MB of
# 150-base paired reads is synthesised in a temporary directory.
# QM_BENCH_REPEAT runs (default 1) give the best time of each side and the
# median of the per-run ratios, which a busy machine disturbs less and which
# the verdict uses. Pin the whole script to one core (taskset -c N) to compare
# like with like.
set -euo pipefail
build=${1:-build}
bam=${2:-}
source "$(dirname "$0")/bench_common.sh"
bin=$(qm_bench_bin "$build" read_cache_bench)
qm_need samtools
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ -z $bam ]]; then
  mb=${QM_READ_CACHE_BENCH_MB:-1024}
  bam="$work/synthetic.bam"
  # About 175 compressed bytes per record.
  python3 - "$mb" <<'PY' | samtools view -b -@4 -o "$bam" -
import random, sys
records = int(sys.argv[1]) * 1024 * 1024 // 175
contigs = [("chr1", 200_000_000), ("chr2", 150_000_000), ("chr3", 100_000_000)]
out = sys.stdout
out.write("@HD\tVN:1.6\tSO:coordinate\n")
for name, length in contigs:
    out.write(f"@SQ\tSN:{name}\tLN:{length}\n")
out.write("@RG\tID:rg1\tSM:sample1\tPL:ILLUMINA\n")
rnd = random.Random(7)
total = sum(l for _, l in contigs)
quals = "".join(chr(33 + q) for q in range(2, 41))
for name, length in contigs:
    n = records * length // total
    step = (length - 1000) / n
    for i in range(n):
        pos = int(1 + i * step)
        seq = "".join(rnd.choices("ACGT", k=150))
        qual = "".join(rnd.choices(quals, k=150))
        flag = 99 if i % 2 == 0 else 147
        out.write(f"r{name}_{i}\t{flag}\t{name}\t{pos}\t60\t150M\t=\t{pos + 200}\t350\t{seq}\t{qual}\tNM:i:0\tRG:Z:rg1\n")
PY
  samtools index "$bam"
fi
repeat=${QM_BENCH_REPEAT:-1}
for ((run = 1; run <= repeat; run++)); do
  QM_READ_CACHE_BENCH_BAM="$bam" qm_run_bench "$bin" "$work/run$run.json"
done
python3 - "$bam" "$work"/run*.json <<'PY'
import json, os, statistics, sys
bam, files = sys.argv[1], sys.argv[2:]
ours, theirs, ratios, records = [], [], [], 0
for f in files:
    runs = {b["name"].split("/")[0]: b for b in json.load(open(f))["benchmarks"]}
    a, s = runs["BM_ReadCacheWalk"]["real_time"], runs["BM_SamtoolsViewCount"]["real_time"]
    ours.append(a)
    theirs.append(s)
    ratios.append(a / s)
    records = runs["BM_ReadCacheWalk"]["records"]
print(f"BAM {bam} ({os.path.getsize(bam) / 2**20:.0f} MB, {records:.0f} records), {len(files)} run(s)")
print(f"{'read cache, 1 thread':28} {min(ours):10.0f} ms (best)")
print(f"{'samtools view -c -@0':28} {min(theirs):10.0f} ms (best)")
best = min(ours) / min(theirs)
print(f"best over best {best:.3f}")
# Each run times both sides back to back, so the median of the per-run
# ratios is what a busy machine disturbs least; one run has only its ratio.
ratio = statistics.median(ratios)
if len(files) > 1:
    print("per-run ratios " + " ".join(f"{r:.3f}" for r in ratios) + f", median {ratio:.3f}")
print(f"ours/samtools {ratio:.3f}: " + ("target met (no slower)" if ratio <= 1 else "slower than samtools"))
PY
