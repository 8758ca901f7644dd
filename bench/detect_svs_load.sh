#!/usr/bin/env bash
# The SV detection driver's loading and its own steps (support counts,
# header, sort) on the SV harness's TNsv data file scaled to about 200,000
# breakends: each data line is repeated at shifted positions, which keeps
# the harness's contigs, reference and reads. Prints wall time and peak RSS
# beside a run on a header-only data file, and the memory per loaded
# breakend beside its packed bases. Target: under 200 bytes per loaded
# breakend beside its packed bases.
#   bench/detect_svs_load.sh [build-dir] [harness-dir] [breakends]
# The harness folder is what tests/truth/sv_harness_test.sh leaves
# (build/tests/sv_harness: data/, tnsv.data.vcf.gz, tnsv.mat.vcf.gz).
set -euo pipefail
build=${1:-build}
harness=${2:-$build/tests/sv_harness}
target=${3:-200000}
tool="$build/tests/sv_detect"
[[ -x $tool ]] || { echo "no $tool: build with -DQM_TESTS=ON" >&2; exit 1; }
[[ -s $harness/tnsv.data.vcf.gz ]] || { echo "no $harness/tnsv.data.vcf.gz: run tests/truth/sv_harness_test.sh" >&2; exit 1; }
work=$(mktemp -d)
[[ -n ${QM_KEEP_WORK:-} ]] || trap 'rm -rf "$work"' EXIT

# The scaled data file: every line repeated, shifted 11 bases a copy (just
# beyond the 10 bases that make two clips adjacent, so copies pair as the
# original lines do), within its contig; sorted and indexed as the first
# stage writes it.
python3 - "$harness/tnsv.data.vcf.gz" "$target" "$work/scaled.vcf" "$work/empty.vcf" <<'PY'
import gzip, sys
src, target, out, empty = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
header, lines, lengths = [], [], {}
for line in gzip.open(src, "rt"):
    if line.startswith("#"):
        header.append(line)
        if line.startswith("##contig=<ID="):
            f = dict(kv.split("=", 1) for kv in line[len("##contig=<"):-2].split(","))
            lengths[f["ID"]] = int(f["length"])
    else:
        lines.append(line.rstrip("\n").split("\t"))
if not lines:
    sys.exit("the harness data file holds no lines")
copies = max(1, -(-target * 11 // (10 * len(lines))))  # a tenth more: lines past a contig end drop
rows = []
for f in lines:
    for c in range(copies):
        pos = int(f[1]) + 11 * c
        if pos + 1 >= lengths.get(f[0], 1 << 31):
            continue
        g = list(f)
        g[1] = str(pos)
        info = g[7].split(";")
        info = ["end=%d" % (pos + 1) if kv.startswith("end=") else kv for kv in info]
        g[7] = ";".join(info)
        rows.append((g[0], pos, "\t".join(g)))
order = {name: i for i, name in enumerate(lengths)}
rows.sort(key=lambda r: (order.get(r[0], 1 << 30), r[1]))
with open(out, "w") as o:
    o.writelines(header)
    for r in rows[:target]:
        o.write(r[2] + "\n")
with open(empty, "w") as o:
    o.writelines(header)
print("scaled data lines: %d (%d copies of %d)" % (min(target, len(rows)), copies, len(lines)))
PY
for f in scaled empty; do
  bgzip -f "$work/$f.vcf"
  tabix -f -p vcf "$work/$f.vcf.gz"
done

run() {  # data file, log name: prints "wall_s peak_kb"
  /usr/bin/time -f "%e %M" -o "$work/$2.time" "$tool" -t 1 -r "$harness/data/ref.fa" -i "$harness/data/tumor.bam" \
    -i "$harness/data/normal.bam" --tumor_sample tumor --normal_sample normal --data "$1" \
    --mate "$harness/tnsv.mat.vcf.gz" --sv_debug "$work/$2.out.vcf.gz" 2> "$work/$2.log"
  cat "$work/$2.time"
}
echo "load: $(uptime)"
read -r wall0 rss0 < <(run "$work/empty.vcf.gz" empty)
read -r wall1 rss1 < <(run "$work/scaled.vcf.gz" scaled)
echo "load: $(uptime)"
python3 - "$work/scaled.log" "$wall0" "$rss0" "$wall1" "$rss1" "$work/scaled.vcf.gz" <<'PY'
import gzip, re, sys
log = open(sys.argv[1], newline="").read()
wall0, rss0, wall1, rss1 = float(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
loaded = int(re.search(r"\rLoad (\d+)\.", log).group(1))
# The memory line printed right after loading (before the stages run).
after_load = int(re.findall(r"Current mem: (\d+); peak mem: \d+", log)[1])
# Packed bases of the loaded lines: (clip + anchor) bases at 2 bits, in whole
# 64-bit words per breakend.
packed = 0
n = 0
for line in gzip.open(sys.argv[6], "rt"):
    if line.startswith("#"):
        continue
    info = dict(kv.split("=", 1) for kv in line.rstrip("\n").split("\t")[7].split(";") if "=" in kv)
    bases = len(info.get("ref", "")) + len(info.get("alt", ""))
    packed += 8 * (((bases + 3) // 4 + 7) // 8)
    n += 1
per_packed = packed / n if n else 0
per = (rss1 - rss0) * 1024 / loaded if loaded else float("nan")
print("header-only run: %.2f s wall, %d MB peak" % (wall0, rss0 // 1024))
print("scaled run: %d breakends loaded, %.2f s wall, %d MB peak" % (loaded, wall1, rss1 // 1024))
per_load = (after_load - rss0 / 1024) * (1 << 20) / loaded if loaded else float("nan")
print("resident after loading: %d MB, %.0f bytes per breakend (%.0f beside the packed bases)"
      % (after_load, per_load, per_load - per_packed))
print("peak per loaded breakend: %.0f bytes, of which packed bases %.0f; beside them %.0f bytes (target < 200)"
      % (per, per_packed, per - per_packed))
ok = per - per_packed < 200
print("target met" if ok else "TARGET MISSED")
sys.exit(0 if ok else 1)
PY
