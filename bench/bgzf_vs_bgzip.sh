#!/usr/bin/env bash
# BGZF speed next to htslib's bgzip on one ~200 MB BAM-like payload:
# compression at level 6 with 1 and 8 workers (bgzip -@1, -@8) and
# decompression on one thread. Prints our time over bgzip's for each point
# (below 1.00 means we are faster). Needs a build with -DQM_BENCH=ON.
#   bench/bgzf_vs_bgzip.sh [build-dir]    (QM_BGZF_BENCH_MB sets the size)
set -euo pipefail
build=${1:-build}
source "$(dirname "$0")/bench_common.sh"
bin=$(qm_bench_bin "$build" bgzf_bench)
qm_need bgzip
json=$(mktemp)
trap 'rm -f "$json"' EXIT
qm_run_bench "$bin" "$json"
python3 - "$json" <<'PY'
import json, sys
runs = {b["name"].split("/iterations")[0].replace("/real_time", ""): b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def t(name): return runs[name]["real_time"]
rows = [("compress level 6, 1 worker", "BM_CompressOurs/1", "BM_CompressBgzip/1"),
        ("compress level 6, 8 workers", "BM_CompressOurs/8", "BM_CompressBgzip/8"),
        ("decompress, 1 thread", "BM_DecompressOurs", "BM_DecompressBgzip")]
print(f"{'point':32} {'ours ms':>10} {'bgzip ms':>10} {'ours/bgzip':>11}")
worst = 0
for label, ours, theirs in rows:
    r = t(ours) / t(theirs)
    worst = max(worst, r)
    print(f"{label:32} {t(ours):10.0f} {t(theirs):10.0f} {r:11.2f}")
print(f"{'compress on the writer thread':32} {t('BM_CompressOurs/0'):10.0f}")
print(f"sizes (% of payload): ours {runs['BM_CompressOurs/8']['ratio_pct']:.2f}, bgzip {runs['BM_CompressBgzip/8']['ratio_pct']:.2f}")
print("target met: no slower than bgzip at every point" if worst <= 1.0 else f"slower than bgzip at some point (worst ratio {worst:.2f})")
PY
