#!/usr/bin/env bash
# The SV detection's mapping command for the harness: reads FASTQ on
# standard input and writes bwa mem's SAM (input order kept) on standard
# output. DetectSVs appends the reference path to the command's words:
#   --sv_map_cmd "bash scripts/truth/sv_bwa_map.sh THREADS"  ->  ... THREADS REF
# The bwa index is made beside the reference when it is missing.
set -euo pipefail
threads=${1:?usage: sv_bwa_map.sh THREADS REF}
ref=${2:?usage: sv_bwa_map.sh THREADS REF}
if [ ! -s "$ref.bwt" ]; then
  bwa index "$ref" >&2 2>/dev/null || { echo "sv_bwa_map: bwa index $ref failed" >&2; exit 1; }
fi
exec bwa mem -v 1 -t "$threads" "$ref" -
