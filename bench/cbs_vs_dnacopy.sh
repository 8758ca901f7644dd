#!/usr/bin/env bash
# Circular binary segmentation of 20,000 values on 10 contigs, five planted
# steps each, with the default options (smoothing, alpha 0.01, nperm 10000,
# the hybrid test above 200 values): our segmentation (through the tests'
# cbs_segment, prepare and segment timed inside it; the preparation builds
# the stopping boundary, smooths and measures the trimmed SD) beside
# DNAcopy's segment() timed inside R on the same values (it reads the
# boundary of the default options from its package data; getbdry() is timed
# apart). Prints both times, their
# ratio and how many change points each found and share. Target: faster
# than DNAcopy.
#   bench/cbs_vs_dnacopy.sh [build-dir] [values] [contigs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
values=${2:-20000}
contigs=${3:-10}
tool="$build/tests/cbs_segment"
[[ -x $tool ]] || { echo "no $tool: configure with -DQM_TESTS=ON and build cbs_segment" >&2; exit 1; }
qm_need Rscript python3
Rscript -e 'suppressPackageStartupMessages(library(DNAcopy))' 2>/dev/null ||
  { echo "DNAcopy not installed: apt-get install r-bioc-dnacopy" >&2; exit 1; }
[[ $values =~ ^[0-9]+$ && $contigs =~ ^[0-9]+$ ]] || { echo "values and contigs must be integers" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Per contig six pieces of random lengths at levels -1 ... 1 (five steps),
# noise sd 0.3, seeded.
python3 - "$work/values.tsv" "$values" "$contigs" <<'PY'
import random, sys
out, total, contigs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(17)
with open(out, "w") as f:
    for c in range(contigs):
        n = total // contigs + (1 if c < total % contigs else 0)
        cuts = sorted(rng.sample(range(20, n - 20), 5))
        bounds = [0] + cuts + [n]
        level = 0.0
        for k in range(6):
            for _ in range(bounds[k + 1] - bounds[k]):
                f.write(f"chr{c + 1:02d}\t{level + rng.gauss(0, 0.3):.6f}\n")
            level = rng.choice([x for x in (-1.0, -0.5, 0.0, 0.5, 1.0) if x != level])
PY

"$tool" "$work/values.tsv" > "$work/ours.seg" 2> "$work/ours.err" || { cat "$work/ours.err" >&2; exit 1; }
ours=$(awk '/^seconds/ {print $2}' "$work/ours.err")
prep=$(awk '/^prepare/ {print $2}' "$work/ours.err")
Rscript - "$work/values.tsv" "$work/peer.seg" > "$work/peer.out" 2>&1 <<'R' || { cat "$work/peer.out" >&2; exit 1; }
suppressPackageStartupMessages(library(DNAcopy))
args <- commandArgs(trailingOnly = TRUE)
d <- read.table(args[1], sep = "\t", colClasses = c("character", "numeric"))
cna <- smooth.CNA(CNA(d[[2]], d[[1]], seq_along(d[[2]]), data.type = "logratio", presorted = TRUE))
set.seed(1)
t <- system.time(s <- segment(cna, verbose = 0))[["elapsed"]]
# DNAcopy ships the boundary of the default options; timed apart.
b <- system.time(getbdry(0.05, 10000, 101))[["elapsed"]]
writeLines(sprintf("%s\t%d", s$output$chrom, s$output$num.mark), args[2])
cat(sprintf("seconds %.3f\nboundary %.3f\n", t, b))
R
peer=$(awk '/^seconds/ {print $2}' "$work/peer.out")
peer_bdry=$(awk '/^boundary/ {print $2}' "$work/peer.out")

# Change points as "contig:end index" within each contig, segment ends dropped.
points() { awk -F'\t' '{ if ($1 != c) { c = $1; at = 0 } at += $2; print $1 ":" at }' "$1" | sort > "$2"; }
points "$work/ours.seg" "$work/ours.pts"
points "$work/peer.seg" "$work/peer.pts"
shared=$(comm -12 "$work/ours.pts" "$work/peer.pts" | wc -l)
printf '%-32s %9s %9s\n' run seconds segments
printf '%-32s %9.3f %9d\n' "cbs_segment (ours)" "$ours" "$(wc -l < "$work/ours.seg")"
printf '%-32s %9.3f %9s\n' "  of it preparation" "$prep" "-"
printf '%-32s %9.3f %9d\n' "DNAcopy segment()" "$peer" "$(wc -l < "$work/peer.seg")"
printf '%-32s %9.3f %9s\n' "DNAcopy getbdry() (not in it)" "$peer_bdry" "-"
echo "segment ends in common: $shared"
echo "load: $(uptime | sed 's/.*load average: //')"
python3 -c "print(f'DNAcopy time / ours: {$peer / max($ours, 1e-6):.2f} (target > 1)')"
