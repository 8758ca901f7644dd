#!/usr/bin/env bash
# What one start of the driver costs: the tests that check refusals start it
# thousands of times, and a refused run is almost all start-up (loading and
# relocating its shared libraries, then the algos' registration). Times
# COUNT starts each of `driver --help`, a run refused for an option value
# (on the bundled example, before any read), `samtools --version` (a peer's
# start) and /bin/true, and prints milliseconds of wall and CPU time per
# start with the load as each batch started, and the libraries the driver
# loads.
#   bench/driver_startup.sh [build-dir] [count]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
count=${2:-200}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: build the driver first" >&2; exit 1; }
qm_need samtools
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time not installed" >&2; exit 1; }
ex="$here/../examples"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "shared libraries the driver loads: $(ldd "$driver" | grep -c '=>')"
loop() { echo "for i in \$(seq $count); do $1 > /dev/null 2>&1 || true; done"; }
printf 'start\tms_wall\tms_cpu\tload\n'
for row in "help:$driver --help" \
           "refused:$driver -r $ex/ref.fa -i $ex/reads.bam --algo Haplotyper --call_conf abc $work/out.vcf.gz" \
           "samtools:samtools --version" "true:/bin/true"; do
  name=${row%%:*}
  read -r _ wall cpu _ load < <(qm_timed_row "$work" "$name" "$(loop "${row#*:}")")
  python3 -c "import sys; n = int(sys.argv[2]); print('%s\t%.1f\t%.1f\t%s' % (sys.argv[1], \
    1000 * float(sys.argv[3]) / n, 1000 * float(sys.argv[4]) / n, sys.argv[5]))" "$name" "$count" "$wall" "$cpu" "$load"
done
[[ ! -e $work/out.vcf.gz ]] || { echo "the refused run made its output" >&2; exit 1; }
