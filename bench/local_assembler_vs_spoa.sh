#!/usr/bin/env bash
# The local assemblers (with haplotype CIGARs) against spoa on the 30x
# regions of the assembly graph benchmark: median and 95th percentile time
# per region, and each assembler's median over spoa's (target at most 1).
#   bench/local_assembler_vs_spoa.sh [build-dir] [data-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
exec "$here/assembly_graph_vs_spoa.sh" "$build" "${2:-$build/assembly-regions}" local_assembler_bench
