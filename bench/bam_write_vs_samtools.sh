#!/usr/bin/env bash
# BAM writing through part files and the parallel writer next to samtools
# re-encoding the same records (samtools view -b -@N) with 1 and 8 workers,
# default level. Prints our time over samtools' (below 1.00 means we are
# faster). Our side also builds the .bai. Needs a build with -DQM_BENCH=ON.
#   bench/bam_write_vs_samtools.sh [build-dir]   (QM_BAM_WRITE_BENCH_MB sets the size, default 1024)
set -euo pipefail
build=${1:-build}
source "$(dirname "$0")/bench_common.sh"
bin=$(qm_bench_bin "$build" bam_write_bench)
qm_need samtools
json=$(mktemp)
trap 'rm -f "$json"' EXIT
qm_run_bench "$bin" "$json"
python3 - "$json" <<'PY'
import json, sys
runs = {b["name"].split("/iterations")[0].replace("/real_time", ""): b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def t(name): return runs[name]["real_time"]
print(f"{'workers':8} {'ours ms':>10} {'samtools ms':>12} {'ours/samtools':>14} {'ours MB':>9} {'samtools MB':>12}")
worst = 0
for n in (1, 8):
    o, s = f"BM_WriteOurs/{n}", f"BM_WriteSamtools/{n}"
    r = t(o) / t(s)
    worst = max(worst, r)
    print(f"{n:<8} {t(o):10.0f} {t(s):12.0f} {r:14.2f} {runs[o]['out_mb']:9.1f} {runs[s]['out_mb']:12.1f}")
print("target met: no slower than samtools at each thread count" if worst <= 1.0 else f"slower than samtools at some point (worst ratio {worst:.2f})")
PY
