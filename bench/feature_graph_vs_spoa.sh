#!/usr/bin/env bash
# The feature-graph assembler, with and without soft-clip extension, against
# spoa on the same 30x regions as the graph benchmark (median time per region
# and the ratios; the target is at most 0.25 of spoa's time without the
# extension).
#   bench/feature_graph_vs_spoa.sh [build-dir] [data-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/assembly-regions}
bin=$(qm_bench_bin "$build" feature_graph_bench)
qm_need samtools bwa dwgsim
"$here/assembly_regions.sh" "$data" > /dev/null
"$bin" "$data/fg_regions.txt"
