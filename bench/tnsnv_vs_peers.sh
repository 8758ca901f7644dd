#!/usr/bin/env bash
# TNsnv on a 20 Mb somatic harness pair (tumour 60x, normal 30x) beside the
# harness's bcftools and freebayes tumour-normal commands: accuracy, CPU
# seconds, wall time and peak memory of each, TNsnv at -t 1 and -t 8 with
# its stage timer shares. Targets: at -t 1 no more CPU than the bcftools
# pipeline; 1 -> 8 speed-up at least 5x.
#   bench/tnsnv_vs_peers.sh [build-dir] [work-dir]
# work-dir keeps the simulated pair (QM_SOMATIC_* settings of
# scripts/truth/run_somatic.sh apply; the contigs default to 20 Mb here).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
work=${2:-$build/tnsnv-bench}
driver=$(cd "$(dirname "$build/src/driver")" && pwd)/driver
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
export QM_SOMATIC_CONTIGS=${QM_SOMATIC_CONTIGS:-b1:12000000 b2:8000000}
common="-r {ref} -i {tumor} -i {normal} --algo TNsnv --tumor_sample tumor --normal_sample normal {out}"
bash "$here/../scripts/truth/run_somatic.sh" "$work" \
  "tnsnv_t1=$driver -t 1 $common" "tnsnv_t8=$driver -t 8 $common" > "$work.log" 2>&1 ||
  { tail -20 "$work.log" >&2; exit 1; }
python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
print(f"{'caller':<12} {'SNV F1':>7} {'recall':>7} {'prec':>7} {'wall s':>7} {'CPU s':>8} {'peak MB':>8}")
rows = {}
for name in ["bcftools", "freebayes", "tnsnv_t1", "tnsnv_t8"]:
    path = os.path.join(work, name + ".json")
    if not os.path.exists(path):
        continue
    s = json.load(open(path))["SNV"]
    rows[name] = s
    print(f"{name:<12} {s['F1']:>7.4f} {s['recall']:>7.4f} {s['precision']:>7.4f} {s['seconds']:>7} "
          f"{s['cpu_seconds']:>8.1f} {s['peak_rss_mb']:>8.0f}")
if "tnsnv_t1" in rows and "tnsnv_t8" in rows:
    print(f"speed-up 1 -> 8: {rows['tnsnv_t1']['seconds'] / max(rows['tnsnv_t8']['seconds'], 1):.1f}x")
if "tnsnv_t1" in rows and "bcftools" in rows:
    print(f"CPU TNsnv -t 1 / bcftools: {rows['tnsnv_t1']['cpu_seconds'] / rows['bcftools']['cpu_seconds']:.2f}")
PY
