#!/usr/bin/env bash
# Writes the seeds of bam_cache_fuzz into OUTDIR: small valid BAM files from
# SAM text with their .bai, in the fuzzer's two forms (see bam_cache_fuzz.cpp):
# the file as samtools writes it, [0][4-byte little-endian length][BAM][.bai],
# and the uncompressed BAM data the fuzzer puts into stored blocks of 1 KiB,
# [4][length][data][.bai of that file]; and one without its .bai (the fuzzer
# then builds the index).
#   fuzz/bam_cache_seeds.sh OUTDIR
set -euo pipefail
out=${1:?usage: bam_cache_seeds.sh OUTDIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seq=ACGTTGCAACGTAGCTAGCTAGGATCCATGCA
qual=IIIIIIIIIIIIIIIIIIIIIIIIIIIIIIII
# Two contigs, clips, an insertion and a deletion, a pair across contigs,
# a placed unmapped read and reads without coordinates.
cat > "$work/pairs.sam" <<SAM
@HD	VN:1.6	SO:coordinate
@SQ	SN:c1	LN:5000
@SQ	SN:c2	LN:40000
@RG	ID:g1	SM:s1
a1	99	c1	100	60	32M	=	300	232	$seq	$qual	RG:Z:g1
a2	0	c1	150	30	4S20M2I6M	*	0	0	$seq	$qual	RG:Z:g1	NM:i:2
a3	4	c1	150	0	*	*	0	0	$seq	$qual	RG:Z:g1
a1	147	c1	300	60	10M5D22M	=	100	-232	$seq	$qual	RG:Z:g1
b1	65	c1	4900	60	32M	c2	20000	0	$seq	$qual	RG:Z:g1
b1	129	c2	20000	60	32M	c1	4900	0	$seq	$qual	RG:Z:g1
b2	16	c2	39000	60	16M16S	*	0	0	$seq	$qual	RG:Z:g1
u1	4	*	0	0	*	*	0	0	$seq	$qual	RG:Z:g1
u2	4	*	0	0	*	*	0	0	$seq	$qual	RG:Z:g1
SAM
# One contig with reads across two 16 kb windows, in stored BGZF blocks.
{
  printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr\tLN:70000\n@RG\tID:g\tSM:s\n'
  for i in $(seq 0 40); do
    printf 'r%d\t%d\tchr\t%d\t%d\t32M\t*\t0\t0\t%s\t%s\tRG:Z:g\n' "$i" $((i % 3 == 0 ? 16 : 0)) \
      $((1 + i * 1600)) $((i % 61)) "$seq" "$qual"
  done
} > "$work/windows.sam"
# Only reads without coordinates.
printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:100\n@RG\tID:g\tSM:s\nu1\t4\t*\t0\t0\t*\t*\t0\t0\t%s\t%s\tRG:Z:g\n' \
  "$seq" "$qual" > "$work/unplaced.sam"

# seed NAME BAM [BAI]: the file as it is.
seed() {
  python3 - "$2" "${3:-}" "$out/$1" <<'PY'
import struct, sys
bam = open(sys.argv[1], "rb").read()
bai = open(sys.argv[2], "rb").read() if sys.argv[2] else b""
open(sys.argv[3], "wb").write(struct.pack("<BI", 0, len(bam)) + bam + bai)
PY
}
# stored NAME BAM: its data in stored 1 KiB blocks, as the fuzzer writes
# them, indexed by samtools.
stored() {
  python3 - "$2" "$work/$1.stored.bam" <<'PY'
import gzip, struct, sys, zlib
data = gzip.decompress(open(sys.argv[1], "rb").read())
out = bytearray()
for at in range(0, len(data), 1024):
    block = data[at:at + 1024]
    out += bytes([31, 139, 8, 4, 0, 0, 0, 0, 0, 255, 6, 0, 66, 67, 2, 0])
    out += struct.pack("<HBHH", 18 + 5 + len(block) + 8 - 1, 1, len(block), ~len(block) & 0xFFFF)
    out += block + struct.pack("<II", zlib.crc32(block), len(block))
out += bytes.fromhex("1f8b08040000000000ff0600424302001b0003000000000000000000")
open(sys.argv[2], "wb").write(out)
PY
  samtools index "$work/$1.stored.bam"
  python3 - "$2" "$work/$1.stored.bam.bai" "$out/$1-stored" <<'PY'
import gzip, struct, sys
data = gzip.decompress(open(sys.argv[1], "rb").read())
open(sys.argv[3], "wb").write(struct.pack("<BI", 4, len(data)) + data + open(sys.argv[2], "rb").read())
PY
}
samtools view --no-PG -b -o "$work/pairs.bam" "$work/pairs.sam" && samtools index "$work/pairs.bam"
samtools view --no-PG -u -o "$work/windows.bam" "$work/windows.sam" && samtools index "$work/windows.bam"
samtools view --no-PG -b -o "$work/unplaced.bam" "$work/unplaced.sam" && samtools index "$work/unplaced.bam"
seed pairs "$work/pairs.bam" "$work/pairs.bam.bai"
seed windows "$work/windows.bam" "$work/windows.bam.bai"
seed unplaced "$work/unplaced.bam" "$work/unplaced.bam.bai"
seed pairs-no-index "$work/pairs.bam"
stored pairs "$work/pairs.bam"
stored windows "$work/windows.bam"
ls -l "$out"
