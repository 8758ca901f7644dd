# Reads of the truth harnesses, sourced by their scripts, which set tmp (a
# scratch folder), threads, bwa_batch and fail, and put the reference to
# align to, with its bwa index, at $tmp/bwaref.fa.

# Reads of FASTA $1 at coverage $2 into $tmp/$3.bwa.read{1,2}.fastq.gz with
# seed $4: the germline harness's read shape and error rates, no mutations.
# Only the per-end files are written (-o 1): the interleaved copy costs as
# much again and nothing reads it; the reads are the same either way.
simulate() {
  dwgsim -z "$4" -C "$2" -1 150 -2 150 -d 400 -s 60 -e 0.001-0.008 -E 0.002-0.012 -r 0 -y 0 -H -o 1 -P "$3_" \
    "$1" "$tmp/$3" > "$tmp/$3.log" 2>&1 || fail "dwgsim failed on $1: $(tail -3 "$tmp/$3.log")"
}

# Runs simulate on each four arguments (FASTA COVERAGE PREFIX SEED) in
# turn, $threads at a time: dwgsim uses one core, and each call has its own
# seed, so side by side they give the reads they give one after another.
simulate_all() {
  local pids=() p
  while [ "$#" -ge 4 ]; do
    simulate "$1" "$2" "$3" "$4" &
    pids+=($!)
    shift 4
    if [ "${#pids[@]}" -ge "$threads" ] || [ "$#" -lt 4 ]; then
      for p in "${pids[@]}"; do wait "$p" || fail "dwgsim failed (see above)"; done
      pids=()
    fi
  done
  [ "$#" -eq 0 ] || fail "simulate_all takes FASTA COVERAGE PREFIX SEED per run"
}

# Aligns the reads of the prefixes after $1 (the BAM to write, sorted and
# indexed) and $2 (sample name, also the read group's ID) into $1.
align() {
  local bam=$1 sample=$2 r1=() r2=()
  shift 2
  for p in "$@"; do r1+=("$tmp/$p.bwa.read1.fastq.gz"); r2+=("$tmp/$p.bwa.read2.fastq.gz"); done
  cat "${r1[@]}" > "$tmp/r1.fq.gz"
  cat "${r2[@]}" > "$tmp/r2.fq.gz"
  bwa mem -t "$threads" -K "$bwa_batch" -R "@RG\tID:$sample\tSM:$sample\tLB:lib_$sample\tPL:ILLUMINA" \
    "$tmp/bwaref.fa" "$tmp/r1.fq.gz" "$tmp/r2.fq.gz" 2> "$tmp/bwa.log" > "$tmp/$sample.sam" \
    || fail "bwa mem failed: $(tail -3 "$tmp/bwa.log")"
  samtools sort -@2 -T "$tmp/sort_$sample" -o "$bam" "$tmp/$sample.sam" 2> "$tmp/sort.log" \
    || fail "samtools sort failed: $(cat "$tmp/sort.log")"
  rm -f "$tmp/$sample.sam"
  samtools index "$bam"
}
