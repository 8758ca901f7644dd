#!/usr/bin/env bash
# TNcnv's modelling step (het-site segmentation, joint segments, both
# samplers and segment merging, with the defaults) beside cnvkit's segment
# and call with the alleles, on the same drawn tumour: 20,000 targets whose
# log2 ratios follow planted segments, and 10,000 het sites whose tumour
# counts follow planted minor-allele fractions. TNcnv reads the sites from
# its tumour het-site file (no reads), cnvkit the same counts from a VCF of
# tumour and normal. Prints wall time, CPU seconds (user + system) and peak
# resident memory of both, and cnvkit's wall time over ours. Target: less
# wall time than cnvkit (ratio above 1).
#   bench/tncnv_vs_cnvkit.sh [build-dir] [targets] [sites]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
targets=${2:-20000}
sites=${3:-10000}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
qm_need python3 samtools bgzip
cnvkit=
for c in cnvkit.py /usr/lib/debian-med/bin/cnvkit.py cnvkit; do
  if command -v "$c" > /dev/null; then cnvkit=$(command -v "$c"); break; fi
done
[[ -n $cnvkit ]] || { echo "cnvkit not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$targets" "$sites" <<'PY'
import random, sys
work, ntargets, nsites = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(11)
contigs = [("b1", ntargets // 2), ("b2", ntargets - ntargets // 2)]
# Targets of 200 bases every 1,000; segments of 100 to 1,500 targets, each
# with its log2 ratio and minor-allele fraction.
levels = [(0.0, 0.5), (0.45, 0.33), (-0.7, 0.1), (0.0, 0.15), (0.8, 0.25), (-0.3, 0.45)]
with open(work + "/ref.fa", "w") as fa:
    for name, n in contigs:
        fa.write(">%s\n" % name)
        length = n * 1000 + 2000
        seq = "".join(rng.choice("ACGT") for _ in range(length))
        for i in range(0, length, 60):
            fa.write(seq[i:i + 60] + "\n")
rows, tn, seg, cnr = [], [], [], []
site_every = max(1, ntargets // nsites)
het = open(work + "/tumor.het", "w")
vcf = open(work + "/TN.vcf", "w")
vcf.write("##fileformat=VCFv4.2\n")
for name, n in contigs:
    vcf.write("##contig=<ID=%s,length=%d>\n" % (name, n * 1000 + 2000))
vcf.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
          '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">\n'
          '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">\n'
          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttumor\tnormal\n")
k = 0
with open(work + "/tumor.tn.tsv", "w") as t, open(work + "/tumor.seg", "w") as s, \
        open(work + "/tumor.cnr", "w") as c:
    t.write("contig\tstart\tstop\tname\ttumor\n")
    s.write("Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n")
    c.write("chromosome\tstart\tend\tgene\tlog2\tdepth\tweight\n")
    for name, n in contigs:
        i = 0
        while i < n:
            length = min(n - i, rng.randint(100, 1500))
            ratio, maf = rng.choice(levels)
            vals = []
            for j in range(i, i + length):
                start = 1000 + 1000 * j
                v = rng.gauss(ratio, 0.2)
                vals.append(v)
                k += 1
                t.write("%s\t%d\t%d\tT%d\t%.6f\n" % (name, start + 1, start + 200, k, v))
                c.write("%s\t%d\t%d\tT%d\t%.6f\t%.2f\t1\n" % (name, start, start + 200, k, v, 100 * 2 ** v))
                if k % site_every == 0:
                    # Depths vary as capture does: few sites share their counts.
                    depth = rng.randint(30, 200)
                    minor = sum(rng.random() < maf for _ in range(depth))
                    alt = minor if rng.random() < 0.5 else depth - minor
                    pos = start + 100
                    het.write("%s\t%d\t%d\t%d\n" % (name, pos, depth - alt, alt))
                    nalt = sum(rng.random() < 0.5 for _ in range(depth))
                    vcf.write("%s\t%d\t.\tA\tC\t100\tPASS\t.\tGT:AD:DP\t0/1:%d,%d:%d\t0/1:%d,%d:%d\n"
                              % (name, pos, depth - alt, alt, depth, depth - nalt, nalt, depth))
            call = "+" if ratio > 0.2 else "-" if ratio < -0.2 else "0"
            s.write("tumor\t%s\t%d\t%d\t%d\t%.6f\t%s\n" % (name, 1000 + 1000 * i + 1, 1000 + 1000 * (i + length - 1) + 200,
                                                       length, sum(vals) / len(vals), call))
            i += length
with open(work + "/targets.bed", "w") as b:
    k = 0
    for name, n in contigs:
        for j in range(n):
            k += 1
            b.write("%s\t%d\t%d\tT%d\n" % (name, 1000 + 1000 * j, 1000 + 1000 * j + 200, k))
het.close()
vcf.close()
PY
samtools faidx "$work/ref.fa"
bgzip -f "$work/TN.vcf"

row() { printf '%-44s %9.2f %9s %9d   load %s\n' "$1" "$2" "$(cpu_seconds)" "$3" "$4"; }
# User plus system seconds of the run just timed: on a loaded machine the
# fairer comparison beside wall time.
cpu_seconds() { awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f", s }' "$work/time"; }
printf '%-44s %9s %9s %9s\n' run seconds cpu-s peak-MB
load=$(cut -d' ' -f1-3 /proc/loadavg)
read -r ow om < <(qm_timed "$work" "$driver -t 1 -r $work/ref.fa --interval $work/targets.bed --algo TNcnv \
  --tumor_sample tumor --normal_sample normal --tan_normal $work/tumor.tn.tsv --cnv $work/tumor.seg \
  --tumor_het $work/tumor.het $work/out")
row "TNcnv modelling ($targets targets, $sites sites)" "$ow" "$om" "$load"
load=$(cut -d' ' -f1-3 /proc/loadavg)
read -r kw km < <(qm_timed "$work" "cd $work && $cnvkit segment tumor.cnr -v TN.vcf.gz -i tumor -n normal \
  -o tumor.cns && $cnvkit call tumor.cns -v TN.vcf.gz -i tumor -n normal -o tumor.call.cns")
row "cnvkit segment -v + call -v" "$kw" "$km" "$load"
echo "segments: TNcnv $(($(wc -l < "$work/out.seg") - 1)), cnvkit $(($(wc -l < "$work/tumor.call.cns") - 1))"
echo "cnvkit / TNcnv: $(python3 -c "print(f'{$kw / $ow:.2f}')") (target above 1)"
