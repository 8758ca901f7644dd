#!/usr/bin/env bash
# CNV from BAMs, panel creation plus calling, beside `cnvkit.py batch -m
# amplicon` on the same files: 8 normals and one tumour (purity 0.8) over
# 20,000 targets, drawn by the copy-number truth harness
# (scripts/truth/run_cnv_truth.sh, made once into DATA-DIR and kept). Prints
# wall time and peak resident memory at 8 threads of both and cnvkit's time
# over ours. Target: less wall time than cnvkit (ratio above 1).
#   bench/cnv_vs_cnvkit.sh [build-dir] [data-dir] [targets] [pairs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-/tmp/qm_bench_cnv}
targets=${3:-20000}
pairs=${4:-40}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
qm_need python3 samtools bwa
cnvkit=
for c in cnvkit.py /usr/lib/debian-med/bin/cnvkit.py cnvkit; do
  if command -v "$c" > /dev/null; then cnvkit=$(command -v "$c"); break; fi
done
[[ -n $cnvkit ]] || { echo "cnvkit not installed" >&2; exit 1; }

# About 2 kb between targets, as the harness spaces them.
length=$(( targets * 1000 ))
QM_CNV_CONTIGS="b1:$length b2:$length" QM_CNV_TARGETS=$targets QM_CNV_PAIRS=$pairs QM_CNV_PURITIES=0.8 \
  QM_CNV_PANELS=8 QM_CNV_PEERS= QM_CNV_THREADS=8 bash "$here/../scripts/truth/run_cnv_truth.sh" "$data" > /dev/null
d="$data/data"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
normals=()
for k in 1 2 3 4 5 6 7 8; do normals+=("$d/N$k.bam"); done

row() { printf '%-40s %9.2f %9d\n' "$1" "$2" "$3"; }
printf '%-40s %9s %9s\n' run seconds peak-MB
read -r pw pm < <(qm_timed "$work" "$driver -t 8 -r $d/ref.fa $(printf -- '-i %s ' "${normals[@]}") --algo CNV \
  --target $d/targets.bed --create_pon $work/pon.h5")
row "CNV --create_pon (8 normals)" "$pw" "$pm"
read -r cw cm < <(qm_timed "$work" "$driver -t 8 -r $d/ref.fa -i $d/tumor_p80.bam --algo CNV --pon $work/pon.h5 \
  $work/tumor.seg")
row "CNV --pon (tumour)" "$cw" "$cm"
echo "  load average $(cut -d' ' -f1-3 /proc/loadavg)"
ow=$(python3 -c "print($pw + $cw)")
om=$(( pm > cm ? pm : cm ))
read -r kw km < <(qm_timed "$work" "cd $work && $cnvkit batch $d/tumor_p80.bam --normal ${normals[*]} -m amplicon \
  --targets $d/targets.bed --fasta $d/ref.fa --output-reference $work/ref.cnn -d $work/ck -p 8")
row "cnvkit batch -m amplicon -p 8" "$kw" "$km"
echo "  load average $(cut -d' ' -f1-3 /proc/loadavg)"
row "CNV, both runs" "$ow" "$om"
echo "cnvkit / CNV: $(python3 -c "print(f'{$kw / $ow:.2f}')") (target above 1)"
