#!/usr/bin/env bash
# TNfilter at -t 1 and -t 8 on a generated tumour-normal call set of
# 1,000,000 records (scripts/synth_tn_vcf.py), with all nineteen filters
# and their tables (contamination, tumour segments, orientation priors, and
# the strict strand rule switched on): wall time, peak resident
# memory and the shares of the "learn_filter" and "predict_filter" timers
# (their names carry the double quotes), then the 1 -> 8 speed-up (target
# at least 4). No packaged tool filters somatic calls, so there is no peer.
#   bench/tnfilter_scale.sh [build-dir] [data-dir] [records]
# The data are made once per record count and cached in data-dir;
# QM_BENCH_THREADS sets the thread counts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/tnfilter-data}
records=${3:-1000000}
read -r -a threads <<< "${QM_BENCH_THREADS:-1 8}"
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
[[ $records =~ ^[0-9]+$ ]] || { echo "records must be an integer" >&2; exit 1; }
qm_need bgzip tabix

# The generator's version: data made by an older one are remade.
stamp="records=$records tables=1"
mkdir -p "$data"
if [[ ! -s $data/calls.vcf.gz.tbi || $(cat "$data/params" 2>/dev/null) != "$stamp" ]]; then
  echo "making $data ($stamp); this takes a while" >&2
  rm -f "$data/params"
  python3 "$here/../scripts/synth_tn_vcf.py" 7 "$records" "$data"
  bgzip -f -@4 "$data/calls.vcf"
  tabix -f -p vcf "$data/calls.vcf.gz"
  mv "$data/calls.vcf.stats" "$data/calls.vcf.gz.stats"
  echo "$stamp" > "$data/params"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

load() { cut -d' ' -f1-3 /proc/loadavg; }
# The real seconds of one timer in the run's log.
timer() { awk -v n="$1:" '$1 == n { print $(NF-1) }' "$work/log"; }

declare -A wall
printf '%-8s %9s %9s %12s %14s  %s\n' threads wall-s peak-MB learn-share predict-share load
for t in "${threads[@]}"; do
  read -r w mb < <(qm_timed "$work" "'$driver' -t $t -r '$data/ref.fa' --algo TNfilter --tumor_sample TUMOR \
    --normal_sample NORMAL --contamination '$data/contamination.table' --tumor_segments '$data/segments.table' \
    --orientation_priors '$data/orientation_priors.table' --min_alt_reads_per_strand 1 \
    -v '$data/calls.vcf.gz' '$work/out.vcf.gz'")
  l=$(timer '"learn_filter"') p=$(timer '"predict_filter"')
  wall[$t]=$w
  python3 - "$t" "$w" "$mb" "${l:-0}" "${p:-0}" "$(load)" <<'PY'
import sys
t, w, mb, l, p, load = sys.argv[1:]
w, l, p = float(w), float(l), float(p)
print(f"{t:<8} {w:9.2f} {mb:>9} {l / w if w else 0:12.2f} {p / w if w else 0:14.2f}  {load}")
PY
done
first=${threads[0]} last=${threads[-1]}
python3 -c "import sys; a, b = map(float, sys.argv[1:3]); print(f'speed-up {sys.argv[3]} -> {sys.argv[4]} threads (target >= 4): {a / b:.2f}')" \
  "${wall[$first]}" "${wall[$last]}" "$first" "$last"
