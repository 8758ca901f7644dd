#!/usr/bin/env bash
# Indel realignment (`driver -t N --algo Realigner -k known.vcf.gz out.bam`)
# beside the plain copy of the same reads (`driver -t N --algo ReadWriter
# out.bam`), both writing BAM at the same compression level, for N = 1 and 8
# in the same run. No packaged tool realigns indels, so ReadWriter is the
# yardstick: the realigner should stay within 2x its wall time at -t 8 and
# speed up at least 5x from 1 to 8 threads. Prints wall times, peak resident
# memory (/usr/bin/time -v), the ratio to ReadWriter and both speed-ups.
#   bench/realigner_vs_readwriter.sh [build-dir] [data-dir] [pairs] [genome-length]
# data-dir (default build-dir/dedup-data) caches the duplicate-marking
# benchmark's input (scripts/make_dedup_sam.py, see dedup_vs_samtools_picard.sh);
# the known-indel VCF, one indel every ~2 kb of its reference, is made in a
# scratch folder each run. QM_BENCH_THREADS sets the thread counts (default
# "1 8"), QM_BENCH_LEVEL the compression level (default 6).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/dedup-data}
pairs=${3:-5000000}
genome=${4:-50000000}
level=${QM_BENCH_LEVEL:-6}
read -r -a threads <<< "${QM_BENCH_THREADS:-1 8}"
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
for tool in samtools bgzip tabix; do
  command -v $tool >/dev/null || { echo "$tool not installed" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }

qm_dedup_data "$data" "$pairs" "$genome"
ref="$data/ref.fa"
in="$data/in.bam"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Known indels on the reference: deletions of 1-4 bases and insertions of
# 1-4 bases, REF matching the reference, sorted.
python3 - "$ref" "$work/known.vcf" <<'PY'
import random, sys
ref, out = sys.argv[1], sys.argv[2]
seqs, name, order = {}, None, []
for line in open(ref):
    if line.startswith(">"):
        name = line[1:].split()[0]; order.append(name); seqs[name] = []
    else:
        seqs[name].append(line.strip().upper())
rng = random.Random(11)
with open(out, "w") as f:
    f.write("##fileformat=VCFv4.2\n")
    for n in order:
        seqs[n] = "".join(seqs[n]); f.write("##contig=<ID=%s,length=%d>\n" % (n, len(seqs[n])))
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    for n in order:
        s = seqs[n]
        pos = 1000
        while pos + 10 < len(s):
            k = rng.randint(1, 4)
            r = s[pos - 1:pos + k] if rng.random() < 0.5 else s[pos - 1]
            a = s[pos - 1] if len(r) > 1 else s[pos - 1] + "".join(rng.choice("ACGT") for _ in range(k))
            if set(r + a) <= set("ACGT"):
                f.write("%s\t%d\t.\t%s\t%s\t.\t.\t.\n" % (n, pos, r, a))
            pos += rng.randint(1000, 3000)
PY
bgzip -f "$work/known.vcf" && tabix -p vcf "$work/known.vcf.gz"
cat "$in" "$ref" > /dev/null

timed() { qm_timed "$work" "$1"; }

declare -A wall mem
for n in "${threads[@]}"; do
  read -r wall[rw$n] mem[rw$n] < <(timed "$driver -t $n -r $ref -i $in --algo ReadWriter --bam_compression $level \
    $work/rw.bam")
  read -r wall[ra$n] mem[ra$n] < <(timed "$driver -t $n -r $ref -i $in --algo Realigner -k $work/known.vcf.gz \
    --bam_compression $level $work/ra.bam")
done

printf "input %s: %s pairs, %s bases, level %s; load: %s\n" "$in" "$pairs" "$genome" "$level" "$(uptime | sed 's/.*load/load/')"
printf "%-24s %8s %10s %12s\n" "run" "wall s" "peak MB" "/ReadWriter"
for n in "${threads[@]}"; do
  printf "%-24s %8s %10s %12s\n" "ReadWriter -t $n" "${wall[rw$n]}" "${mem[rw$n]}" "1.00"
  printf "%-24s %8s %10s %12.2f\n" "Realigner -t $n" "${wall[ra$n]}" "${mem[ra$n]}" \
    "$(python3 -c "print(${wall[ra$n]} / ${wall[rw$n]})")"
done
first=${threads[0]}
last=${threads[-1]}
printf "speed-up %s -> %s threads: Realigner %.2f, ReadWriter %.2f\n" "$first" "$last" \
  "$(python3 -c "print(${wall[ra$first]} / ${wall[ra$last]})")" \
  "$(python3 -c "print(${wall[rw$first]} / ${wall[rw$last]})")"
python3 - "${wall[ra$last]}" "${wall[rw$last]}" "${wall[ra$first]}" <<'PY'
import sys
ra, rw, ra1 = map(float, sys.argv[1:])
print("-t last: %s (%.2fx ReadWriter, target at most 2x)" % ("within target" if ra <= 2 * rw else "over target", ra / rw))
print("speed-up: %s (%.2fx, target at least 5x)" % ("within target" if ra1 / ra >= 5 else "below target", ra1 / ra))
PY
