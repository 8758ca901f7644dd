#!/usr/bin/env bash
# The assembly graph stages against spoa on the same 30x regions (median
# time per region of both, and the ratio; the target is at most 0.5).
#   bench/assembly_graph_vs_spoa.sh [build-dir] [data-dir] [benchmark]
# (another benchmark over the same regions may be named third)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/assembly-regions}
bin=$(qm_bench_bin "$build" "${3:-assembly_graph_bench}")
qm_need samtools bwa dwgsim
regions=$("$here/assembly_regions.sh" "$data")
"$bin" "$regions"
