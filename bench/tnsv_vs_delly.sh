#!/usr/bin/env bash
# TNsv (the SV evidence stage) at -t 1 and -t 8 beside `delly call` on the
# same tumour-normal pair: a 30x somatic harness slice of 20 Mb with planted
# SVs (scripts/truth/run_somatic.sh with QM_SOMATIC_SV=1, made once and
# kept in data-dir). Prints wall and CPU seconds, peak resident memory, the
# shares of TNsv's CPU time under its "SVTrav", "SCDet", "TranCount" and
# "HAPCMP" timers, delly's wall over TNsv's at -t 8 and TNsv's 1 -> 8
# speed-up, each timing with the load beside it. Targets: -t 8 faster than
# delly; a 1 -> 8 speed-up of at least 5.
#   bench/tnsv_vs_delly.sh [build-dir] [data-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/bench_common.sh
source "$here/bench_common.sh"
build=${1:-build}
work=${2:-$build/tnsv-bench}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
for t in delly samtools bcftools python3; do
  command -v "$t" > /dev/null || { echo "$t not installed" >&2; exit 1; }
done
mkdir -p "$work"
if [[ ! -s $work/data/tumor.bam.bai ]]; then
  echo "making the 20 Mb harness slice in $work; this takes a while" >&2
  QM_SOMATIC_SV=1 QM_SOMATIC_CONTIGS="s1:12000000 s2:8000000" QM_SOMATIC_TUMOR_DEPTH=30 \
    QM_SOMATIC_NORMAL_DEPTH=30 QM_SOMATIC_PEERS="" bash "$here/../scripts/truth/run_somatic.sh" "$work" > "$work/make.log"
fi
data="$work/data"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# run NAME COMMAND: prints "NAME wall cpu peak-MB load" (bench_common.sh).
run() { qm_timed_row "$tmp" "$1" "$2"; }

# The named timers' CPU shares from a driver run's report.
shares() {
  python3 - "$1" <<'PY'
import sys
cpu = {}
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) >= 8 and f[0].endswith(":") and f[2] in ("calls", "mem"):
        cpu[f[0][:-1]] = float(f[3]) + float(f[5])
total = cpu.get("overall", 0) or 1
print("  " + "  ".join("%s %.1f%%" % (k, 100 * cpu.get(k, 0) / total) for k in ("SVTrav", "SCDet", "TranCount", "HAPCMP")))
PY
}

tn="$driver -r $data/ref.fa -i $data/tumor.bam -i $data/normal.bam"
echo "name wall_s cpu_s peak_MB load"
r1=$(run tnsv_t1 "$tn -t 1 --algo TNsv --tumor_sample tumor --normal_sample normal $tmp/t1")
echo "$r1"; shares "$tmp/tnsv_t1.err"
r8=$(run tnsv_t8 "$tn -t 8 --algo TNsv --tumor_sample tumor --normal_sample normal $tmp/t8")
echo "$r8"; shares "$tmp/tnsv_t8.err"
rd=$(run delly "delly call -g $data/ref.fa -o $tmp/delly.bcf $data/tumor.bam $data/normal.bam")
echo "$rd"
python3 - "$r1" "$r8" "$rd" <<'PY'
import sys
w1, w8, wd = (float(a.split()[1]) for a in sys.argv[1:])
print("delly / TNsv -t 8 wall: %.2f (target above 1)" % (wd / w8))
print("TNsv 1 -> 8 speed-up: %.2f (target at least 5)" % (w1 / w8))
PY
