#!/usr/bin/env bash
# The SV matcher benchmark (bench/sv_matcher_bench.cpp) with its targets:
# the packed match count at least 8x a byte-by-byte comparison of the same
# 150-base pairs, and duplicate merging of 20,000 breakends within 10 s on
# one thread. The breakends come from the SV harness's TNsv data file when
# it is there (tests/truth/sv_harness_test.sh makes it in the build folder).
#   bench/sv_matcher.sh [build-dir] [data-file]
set -euo pipefail
build=${1:-build}
data=${2:-$build/tests/sv_harness/tnsv.data.vcf.gz}
bench="$build/bench/sv_matcher_bench"
[[ -x $bench ]] || { echo "no $bench: configure with -DQM_BENCH=ON and build sv_matcher_bench" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
if [[ -s $data ]]; then export QM_SV_DATA=$data; else echo "no $data: generated breakends" >&2; fi
echo "load: $(uptime)"
"$bench" --benchmark_format=json --benchmark_out="$out" --benchmark_out_format=json >/dev/null
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
packed = runs["BM_CountForwardMatches"]["items_per_second"]
byte = runs["BM_ByteCompare"]["items_per_second"]
merge = runs["BM_MergeDuplicates"]
ms = merge["real_time"]
cpu = merge["cpu_time"]
print("countForwardMatches: %.1f M pairs/s; byte comparison: %.1f M pairs/s; ratio %.1fx (target >= 8)"
      % (packed / 1e6, byte / 1e6, packed / byte))
print("merging 20,000 %s: %.2f s wall, %.2f s CPU, %d groups (target <= 10 s)"
      % (merge.get("label", ""), ms / 1000, cpu / 1000, merge["groups"]))
ok = packed / byte >= 8 and ms <= 10000
print("targets met" if ok else "TARGETS MISSED")
sys.exit(0 if ok else 1)
PY
