#!/usr/bin/env bash
# Writes the seeds of cram_block_fuzz into OUTDIR: small CRAM files samtools
# writes from SAM text at 3.0 and 2.1 with several block methods, prefixed
# with the fuzzer's form byte 0, and a few codec descriptions (form 2). The
# rANS form (1) grows from the rANS blocks the fuzzer finds in the files.
#   fuzz/cram_seeds.sh OUTDIR
set -euo pipefail
out=${1:?usage: cram_seeds.sh OUTDIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ref=ACGTTGCAACGTAGCTAGCTAGGATCCATGCAACGTTGCAACGTAGCTAGCTAGGATCCATGCAGGGTTTAAACCC
printf '>c1\n%s\n' "$ref" > "$work/ref.fa"
{
  printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:%d\n@RG\tID:g1\tSM:s1\n' "${#ref}"
  printf 'a1\t99\tc1\t1\t60\t32M\t=\t20\t51\t%s\t%s\tRG:Z:g1\tNM:i:0\n' "${ref:0:32}" "IIIIIIIIIIIIIIIIIIIIIIIIIIIIIIII"
  printf 'a2\t0\tc1\t10\t30\t4S20M2I6M\t*\t0\t0\t%s\t%s\tRG:Z:g1\n' "${ref:5:32}" "ABCDEFGHIIIIIIIIIIIIIIIIIIIIIIII"
  printf 'a1\t147\tc1\t20\t60\t10M5D22M\t=\t1\t-51\t%s\t%s\tRG:Z:g1\n' "${ref:19:32}" "IIIIIIIIII%%%%%%%%%%IIIIIIIIIIII"
  printf 'u1\t4\t*\t0\t0\t*\t*\t0\t0\tACGTN\t!!!!!\n'
} > "$work/in.sam"

n=0
for opts in "version=3.0" "version=3.0,use_bzip2=1,use_lzma=1" "version=3.0,level=0" \
            "version=3.0,use_rans=0" "version=2.1" "version=2.1,level=9"; do
  args=()
  IFS=, read -ra kv <<< "$opts"
  for o in "${kv[@]}"; do args+=(--output-fmt-option "$o"); done
  samtools view -C --no-PG -T "$work/ref.fa" "${args[@]}" -o "$work/s$n.cram" "$work/in.sam"
  { printf '\x00'; cat "$work/s$n.cram"; } > "$out/file_$n"
  n=$((n + 1))
done
# Codec descriptions: EXTERNAL 11, HUFFMAN over three symbols, BETA, GAMMA.
printf '\x02\x01\x03\x00\x01\x0b abcdef\x00gh' > "$out/codec_external"
printf '\x02\x03\x01\x00\x08\x03\x41\x43\x42\x03\x01\x02\x02\x5c\x5c\x5c' > "$out/codec_huffman"
printf '\x02\x06\x01\x00\x02\x00\x05\x0f\xc0\xff' > "$out/codec_beta"
printf '\x02\x09\x01\x00\x01\x00\xa6\x40\xa6\x40' > "$out/codec_gamma"
