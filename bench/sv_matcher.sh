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
if [[ -s $data ]]; then export QM_SV_DATA=$data; else echo "no $data: generated breakends" >&2; fi
merge_out=$(mktemp)
trap 'rm -f "$out" "$merge_out"' EXIT
# The two counts run as interleaved repetitions, so that both see the same
# machine load; their medians are compared.
echo "load: $(uptime)"
"$bench" --benchmark_filter='BM_CountForwardMatches|BM_ByteCompare' --benchmark_repetitions=9 \
  --benchmark_enable_random_interleaving=true --benchmark_format=json --benchmark_out="$out" \
  --benchmark_out_format=json >/dev/null
"$bench" --benchmark_filter=BM_MergeDuplicates --benchmark_format=json --benchmark_out="$merge_out" \
  --benchmark_out_format=json >/dev/null
echo "load: $(uptime)"
python3 - "$out" "$merge_out" <<'PY'
import json, sys
def median(name):
    return next(b["items_per_second"] for b in json.load(open(sys.argv[1]))["benchmarks"]
                if b["name"] == name + "_median")
packed = median("BM_CountForwardMatches")
byte = median("BM_ByteCompare")
merge = next(b for b in json.load(open(sys.argv[2]))["benchmarks"] if b["name"].startswith("BM_MergeDuplicates"))
ms = merge["real_time"]
cpu = merge["cpu_time"]
print("countForwardMatches: %.1f M pairs/s; byte comparison: %.1f M pairs/s (medians of 9); ratio %.1fx (target >= 8)"
      % (packed / 1e6, byte / 1e6, packed / byte))
print("merging 20,000 %s: %.2f s wall, %.2f s CPU, %d groups (target <= 10 s)"
      % (merge.get("label", ""), ms / 1000, cpu / 1000, merge["groups"]))
ok = packed / byte >= 8 and ms <= 10000
print("targets met" if ok else "TARGETS MISSED")
sys.exit(0 if ok else 1)
PY
