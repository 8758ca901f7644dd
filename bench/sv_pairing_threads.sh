#!/usr/bin/env bash
# The second-stage breakend pairing on BREAKENDS synthetic breakends (a
# fifth of them the two sides of planted junctions, the rest random clips;
# bench/sv_pairing_data.py) through the sv_detect tool, at -t 1 and -t 8
# (the calling thread helps the pool in both): wall time and peak RSS of
# the run, the pairing's own elapsed time from the debug lines, the load
# beside each, and the pairs found against the planted ones. Targets: 1->8
# speed-up of the pairing at least 6x, -t 8 under 60 s (on an idle machine).
#   bench/sv_pairing_threads.sh [build-dir] [breakends] [workdir]
# The data lives in workdir (default /tmp/sv_pairing_bench) and is removed
# at the end unless QM_KEEP_WORK is set.
set -euo pipefail
build=${1:-build}
count=${2:-100000}
work=${3:-/tmp/sv_pairing_bench}
tool="$build/tests/sv_detect"
[[ -x $tool ]] || { echo "no $tool: build with -DQM_TESTS=ON" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
[[ -n ${QM_KEEP_WORK:-} ]] || trap 'rm -rf "$work"' EXIT

python3 "$here/sv_pairing_data.py" "$work" "$count"
for f in data mate; do
  bgzip -f "$work/$f.vcf"
  tabix -f -p vcf "$work/$f.vcf.gz"
done
samtools view -b -o "$work/reads.bam" "$work/reads.sam"
samtools index "$work/reads.bam"

run() {  # threads: prints "wall_s peak_kb user_s pairing_s records"
  local t=$1
  /usr/bin/time -f "%e %M %U" -o "$work/t$t.time" "$tool" -t "$t" -r "$work/ref.fa" -i "$work/reads.bam" \
    --tumor_sample tumor --data "$work/data.vcf.gz" --mate "$work/mate.vcf.gz" --pairend_mode 0 \
    --min_read_support 3 --sv_debug "$work/t$t.vcf.gz" 2> "$work/t$t.log"
  local pairing bnd
  pairing=$(tr '\r' '\n' < "$work/t$t.log" | sed -n 's/^Elapsed time in BND pairing \([0-9.e+-]*\) seconds.*/\1/p')
  bnd=$(zcat "$work/t$t.vcf.gz" | grep -vc '^#' || true)
  echo "$(cat "$work/t$t.time") $pairing $bnd"
}
# On a shared machine the wall times carry the load; the user CPU seconds
# show the work itself.
declare -A wall rss user pair recs
for t in 1 8; do
  echo "-t $t load before: $(uptime)"
  read -r wall[$t] rss[$t] user[$t] pair[$t] recs[$t] < <(run "$t")
  echo "-t $t load after:  $(uptime)"
  printf -- "-t %s: wall %ss, user CPU %ss, peak RSS %s MB, pairing %ss, records %s\n" "$t" "${wall[$t]}" \
    "${user[$t]}" "$((${rss[$t]} / 1024))" "${pair[$t]}" "${recs[$t]}"
done
cmp <(zcat "$work/t1.vcf.gz" | grep -v '^##') <(zcat "$work/t8.vcf.gz" | grep -v '^##') >/dev/null &&
  echo "records identical at -t 1 and -t 8" || { echo "records differ between -t 1 and -t 8" >&2; exit 1; }
python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print('pairing speed-up 1->8: %.2fx' % (a / b if b else 0))" \
  "${pair[1]}" "${pair[8]}"
echo "planted junctions: $((count / 10)); bnd records (two per pair): ${recs[8]}"
