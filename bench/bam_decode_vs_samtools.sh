#!/usr/bin/env bash
# Record decoding next to samtools: every record of one indexed BAM read
# straight through our reader and window by window through the region fetch
# state (1000-base windows, as the read cache walks), beside
# `samtools view -c -@0` on the same file in the same run. Prints our time
# over samtools' (below 1.00 means we are faster). Needs -DQM_BENCH=ON.
#   bench/bam_decode_vs_samtools.sh [build-dir] [indexed.bam]
# Without a BAM, one is simulated with scripts/make-test-data.sh
# (QM_BAM_BENCH_PAIRS read pairs, default 400000).
set -euo pipefail
build=${1:-build}
bam=${2:-}
source "$(dirname "$0")/bench_common.sh"
bin=$(qm_bench_bin "$build" bam_decode_bench)
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [[ -z $bam ]]; then
  "$here/../scripts/make-test-data.sh" "$tmp/data" 11 "${QM_BAM_BENCH_PAIRS:-400000}" chr1:20000000 chr2:10000000 >/dev/null
  bam="$tmp/data/reads.bam"
fi
QM_BAM_BENCH_FILE="$bam" qm_run_bench "$bin" "$tmp/out.json"
python3 - "$tmp/out.json" "$bam" <<'PY'
import json, os, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
st = runs["BM_SamtoolsCount"]
print(f"file {sys.argv[2]}: {os.path.getsize(sys.argv[2]) / 1e6:.0f} MB, {st['records']:.0f} records")
print(f"{'point':36} {'ours ms':>9} {'samtools ms':>12} {'ours/samtools':>14}")
worst = 0
for label, name in (("read every record", "BM_ReadAll"), ("fetch 1000-base windows", "BM_FetchWindows")):
    r = runs[name]
    if r["records"] != st["records"]:
        print(f"{label}: {r['records']:.0f} records, samtools counts {st['records']:.0f}")
        sys.exit(1)
    ratio = r["real_time"] / st["real_time"]
    worst = max(worst, ratio)
    print(f"{label:36} {r['real_time']:9.0f} {st['real_time']:12.0f} {ratio:14.2f}")
print("target met: no slower than samtools" if worst <= 1.0 else f"slower than samtools (worst ratio {worst:.2f})")
PY
