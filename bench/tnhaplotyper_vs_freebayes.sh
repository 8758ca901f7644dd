#!/usr/bin/env bash
# TNhaplotyper on a somatic harness pair (default 20 Mb: tumour 60x, normal
# 30x) beside the harness's freebayes tumour-normal command (and bcftools)
# on the same pair: SNV and indel F1, CPU seconds per Mb, wall time at -t 1
# and -t N, peak RSS, and the shares of the "pairhmm", "assemble_region" and
# "call_region" timers in the -t 1 run's CPU time.
# Targets: at -t 1 no more CPU than freebayes; 1 -> 8 speed-up at least 5x.
#   bench/tnhaplotyper_vs_freebayes.sh [build-dir] [work-dir] [threads]
# work-dir keeps the simulated pair (the QM_SOMATIC_* settings of
# scripts/truth/run_somatic.sh apply; the contigs default to 20 Mb here,
# e.g. QM_SOMATIC_CONTIGS="s1:200000" for a quick check). The load average
# is printed beside the figures: they mean little on a busy machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
work=${2:-$build/tnhaplotyper-bench}
threads=${3:-8}
[[ $threads =~ ^[0-9]+$ && $threads -gt 0 ]] || { echo "threads must be a positive integer" >&2; exit 1; }
[[ -x $build/src/driver ]] || { echo "no $build/src/driver: configure and build the driver" >&2; exit 1; }
driver=$(cd "$build/src" && pwd)/driver
command -v freebayes > /dev/null || { echo "freebayes not installed" >&2; exit 1; }
export QM_SOMATIC_CONTIGS=${QM_SOMATIC_CONTIGS:-b1:12000000 b2:8000000}
# The peers take the threads given; the caller's thread counts are its own.
export QM_SOMATIC_THREADS=${QM_SOMATIC_THREADS:-$threads}
mkdir -p "$work"
timers="$work/tnhaplotyper_t1.err"
common="-r {ref} -i {tumor} -i {normal} --algo TNhaplotyper --tumor_sample tumor --normal_sample normal {out}"
echo "load before: $(uptime | sed 's/.*load average: //')"
bash "$here/../scripts/truth/run_somatic.sh" "$work" \
  "tnhaplotyper_t1=$driver -t 1 $common 2> $(printf '%q' "$timers")" \
  "tnhaplotyper_tN=$driver -t $threads $common" > "$work.log" 2>&1 ||
  { tail -20 "$work.log" >&2; exit 1; }
echo "load after: $(uptime | sed 's/.*load average: //')"
python3 - "$work" "$timers" "$threads" <<'PY'
import json, os, re, sys
work, timers, threads = sys.argv[1], sys.argv[2], sys.argv[3]
mb = sum(int(line.split("\t")[1]) for line in open(os.path.join(work, "data", "ref.fa.fai"))) / 1e6
print(f"pair: {mb:.2f} Mb")
print(f"{'caller':<17} {'SNV F1':>7} {'INDEL F1':>8} {'wall s':>7} {'CPU s':>8} {'CPU s/Mb':>9} {'peak MB':>8}")
rows = {}
for name in ["bcftools", "freebayes", "tnhaplotyper_t1", "tnhaplotyper_tN"]:
    path = os.path.join(work, name + ".json")
    if not os.path.exists(path):
        continue
    s = json.load(open(path))
    r = rows[name] = s["SNV"]
    f1 = {t: s.get(t, {}).get("F1", float("nan")) for t in ("SNV", "INDEL")}
    print(f"{name:<17} {f1['SNV']:>7.4f} {f1['INDEL']:>8.4f} {r['seconds']:>7} {r['cpu_seconds']:>8.1f} "
          f"{r['cpu_seconds'] / mb:>9.2f} {r['peak_rss_mb']:>8.0f}")
t1, tn, fb = rows.get("tnhaplotyper_t1"), rows.get("tnhaplotyper_tN"), rows.get("freebayes")
if t1 and tn:
    print(f"speed-up 1 -> {threads}: {t1['seconds'] / max(tn['seconds'], 1):.2f}x (target >= 5 at 8)")
if t1 and fb:
    print(f"CPU TNhaplotyper -t 1 / freebayes: {t1['cpu_seconds'] / fb['cpu_seconds']:.2f} (target <= 1)")
# Timer report lines: "NAME: N calls U user S sys R real", the name quoted.
text = open(timers).read() if os.path.exists(timers) else ""
for name in ("pairhmm", "assemble_region", "call_region"):
    m = re.search(r'^"?%s"?: \d+ calls ([0-9.]+) user ([0-9.]+) sys' % re.escape(name), text, re.M)
    if m and t1:
        t = float(m.group(1)) + float(m.group(2))
        print(f"timer {name}: {t:.2f} s CPU, {100 * t / t1['cpu_seconds']:.1f}% of the -t 1 run")
    else:
        print(f"timer {name}: not reported")
PY
