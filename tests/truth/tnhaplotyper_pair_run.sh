#!/usr/bin/env bash
# TNhaplotyper once on the small somatic harness pair (the slice
# SomaticTruth.HarnessScoresTruthAndPeer makes; made here if missing), for
# the tests that check its outputs and its active regions, so the pair is
# called once per test run rather than once per test: the calls with their
# index, the haplotype BAM and the area table in WORKDIR/tnhaplotyper_pair/out;
# the "@" region lines of its standard error (dbgloc=*#1 prints them and
# changes no output) in WORKDIR/tnhaplotyper_pair/regions.log, the rest of it
# in WORKDIR/tnhaplotyper_pair/run.log; WORKDIR/tnhaplotyper_pair/done once
# the run ended well. Fails when the run fails. Each run of this script
# makes the folder anew.
#   tests/truth/tnhaplotyper_pair_run.sh WORKDIR DRIVER
set -euo pipefail
work=${1:?usage: tnhaplotyper_pair_run.sh WORKDIR DRIVER}
driver=${2:?usage: tnhaplotyper_pair_run.sh WORKDIR DRIVER}
here=$(cd "$(dirname "$0")" && pwd)
data=$work/data
if [ ! -s "$data/normal.bam.bai" ]; then
  QM_SOMATIC_CONTIGS=${QM_SOMATIC_CONTIGS:-"c1:300000 c2:200000"} QM_SOMATIC_PEERS= QM_SOMATIC_THREADS=2 \
    bash "$here/../../scripts/truth/run_somatic.sh" "$work"
fi
run=$work/tnhaplotyper_pair
rm -rf "$run"
mkdir -p "$run/out"
out=$run/out
set +e
dbgloc='*#1' "$driver" -t 2 -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" --algo TNhaplotyper \
  --tumor_sample tumor --normal_sample normal --bam_output "$out/hap.bam" --area_info "$out/area.txt" \
  "$out/calls.vcf.gz" 2> "$run/stderr"
status=$?
set -e
grep -aE '^(@|haplotype after assembleReads:|[0-9]+ : bases=)' "$run/stderr" > "$run/regions.log" || true
grep -avE '^(@|haplotype after assembleReads:|[0-9]+ : bases=)' "$run/stderr" > "$run/run.log" || true
rm -f "$run/stderr"
if [ "$status" != 0 ]; then
  echo "TNhaplotyper on the harness pair failed with status $status (see $run/run.log)" >&2
  exit 1
fi
touch "$run/done"
