#!/usr/bin/env bash
# Kelsomir's small-variant calls on a somatic harness pair, judged without
# the truth's scores (scripts/truth/run_somatic.sh scores them): one line
# per check and a summary; status 2 when a check fails, 1 when the checks
# cannot run.
#
#   scripts/truth/check_kelsomir_calls.sh WORKDIR DRIVER [THREADS] [KELSOMIR_OPTION...]
#
# WORKDIR/data is the harness slice as run_somatic.sh makes it (ref.fa,
# tumor.bam, normal.bam, germline.vcf.gz); the runs and their logs go to
# WORKDIR/kelsomir_check. Every run is `--disable_detector sv` with the
# given options (e.g. --syn_mode); THREADS (8) caps the thread counts.
#
#   validity     bcftools view, bcftools norm -c e -f ref.fa and tabix
#                accept the output; records sorted, none twice; every INFO,
#                FORMAT and FILTER name used is declared in the header
#   annotation   at PASS SNVs with tumour depth (FORMAT AFDP) >= 20 the
#                tumour's AD alt count lies within max(2, 10%) of bcftools
#                mpileup -a AD -q 20 -Q 15 on the tumour BAM for at least
#                95% of them; an empty set fails
#   leakage      PASS records at the germline truth's sites: fewer than
#                0.1% of those sites
#   threads      the VCF text, ##QuillmarCommandLine lines aside, is the
#                same at -t 1, 4 and 8 (each capped at THREADS)
#   shards       with --traverse_param 100000 no record is out of order or
#                twice and at least 99.9% are the default run's
#   split        sharded runs (each contig or interval cut in two) joined
#                by a --merge run hold the plain run's records
#
# Only the annotation check needs calls: on an empty call set it fails with
# "no PASS SNV with tumour depth >= 20", so an empty set never passes. The
# others print how many records they judged.
#
# Accuracy is scored by the harness itself, one row per command, e.g.
#   run_somatic.sh WORKDIR \
#     'kelsomir=DRIVER -t {threads} -r {ref} -i {tumor} -i {normal} --algo Kelsomir --tumor_sample tumor --normal_sample normal --disable_detector sv {out}' \
#     'kelsomir_syn=DRIVER ... --disable_detector sv --syn_mode {out}'
# (its comparator counts PASS records only).
#
# Settings (environment): QM_KELSOMIR_CHECKS, the checks to run (all of the
# above by default); QM_KELSOMIR_INTERVAL, comma-separated CHROM:BEG-END
# (1-based, inclusive) to run on instead of the whole pair.
set -euo pipefail
usage="usage: check_kelsomir_calls.sh WORKDIR DRIVER [THREADS] [KELSOMIR_OPTION...]"
work=${1:?$usage}
driver=${2:?$usage}
threads=${3:-8}
shift $(($# < 3 ? $# : 3))
options=("$@")
here=$(cd "$(dirname "$0")" && pwd)
data=$work/data
out=$work/kelsomir_check
read -r -a checks <<< "${QM_KELSOMIR_CHECKS:-validity annotation leakage threads shards split}"
interval=${QM_KELSOMIR_INTERVAL:-}

fail() { echo "check_kelsomir_calls: $*" >&2; exit 1; }
[[ $threads =~ ^[0-9]+$ && $threads -gt 0 ]] || fail "THREADS must be a positive integer, got $threads"
[ -x "$driver" ] || fail "no driver $driver"
for f in ref.fa ref.fa.fai tumor.bam normal.bam germline.vcf.gz; do
  [ -s "$data/$f" ] || fail "$data/$f is missing (make the slice with scripts/truth/run_somatic.sh)"
done
# The system's interpreter: the helpers need its standard library only, and
# it starts faster than a shim on the PATH.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
for tool in bcftools tabix "$py"; do command -v "$tool" > /dev/null || fail "$tool is not installed"; done
for c in "${checks[@]}"; do
  case $c in
    validity | annotation | leakage | threads | shards | split) ;;
    *) fail "unknown check $c (validity annotation leakage threads shards split)" ;;
  esac
done
if [ -n "$interval" ]; then
  [[ $interval =~ ^[^:,]+:[0-9]+-[0-9]+(,[^:,]+:[0-9]+-[0-9]+)*$ ]] \
    || fail "QM_KELSOMIR_INTERVAL: comma-separated CHROM:BEG-END expected, got $interval"
fi
wanted() { local c; for c in "${checks[@]}"; do [ "$c" = "$1" ] && return 0; done; return 1; }

rm -rf "$out"
mkdir -p "$out"
helper=("$py" "$here/check_kelsomir_calls.py")
failed=()
# Runs a check (its name first, then the helper's words); its line goes to
# standard output, a failure is remembered.
check() {
  local name=$1
  shift
  "${helper[@]}" "$@" || failed+=("$name")
}

# kelsomir NAME THREADS [DRIVER_WORD...]: a run on the pair into
# $out/NAME.vcf.gz (its standard error in $out/NAME.log); a failed run
# fails the checks that need it.
kelsomir() {
  local name=$1 t=$2
  shift 2
  local region=()
  [ -n "$interval" ] && region=(--interval "$interval")
  mkdir -p "$out/tmp_$name"
  local start=$SECONDS status=0
  "$driver" -t "$t" --temp_dir "$out/tmp_$name" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" \
    "${region[@]}" "$@" --algo Kelsomir --tumor_sample tumor --normal_sample normal \
    --disable_detector sv "${options[@]}" "$out/$name.vcf.gz" 2> "$out/$name.log" || status=$?
  if [ "$status" != 0 ]; then
    echo "run $name: FAIL status $status (see $out/$name.log: $(grep -v '^progress' "$out/$name.log" | tail -1))"
    return 1
  fi
  echo "run $name: -t $t $* $((SECONDS - start)) s"
}

# The thread counts of the identity check; the largest makes the default run.
counts=()
for t in 1 4 8; do
  ((t > threads)) && t=$threads
  [[ " ${counts[*]} " == *" $t "* ]] || counts+=("$t")
done
top=${counts[-1]}
regions=()
[ -n "$interval" ] && regions=(--regions "$interval")

if kelsomir default "$top"; then
  main=$out/default.vcf.gz
  wanted validity && check validity validity "$main" "$data/ref.fa"
  wanted annotation && check annotation annotation "$main" "$data/tumor.bam" "$data/ref.fa" --sample tumor
  wanted leakage && check leakage leakage "$main" "$data/germline.vcf.gz" "$data/ref.fa" "${regions[@]}"
  if wanted threads; then
    if [ ${#counts[@]} -lt 2 ]; then
      echo "threads: FAIL THREADS $threads leaves no second thread count to compare"
      failed+=(threads)
    fi
    for t in "${counts[@]}"; do
      [ "$t" = "$top" ] && continue
      if kelsomir "t$t" "$t"; then
        check "threads $t" same "threads -t $t against -t $top" "$out/t$t.vcf.gz" "$main"
      else
        failed+=("threads $t")
      fi
    done
  fi
  if wanted shards; then
    if kelsomir shards "$top" --traverse_param 100000; then
      check shards shards "shards --traverse_param 100000" "$main" "$out/shards.vcf.gz"
    else
      failed+=(shards)
    fi
  fi
  if wanted split; then
    # Each contig (or interval) cut in two, the halves run sharded and
    # joined by a merge run without reads or reference.
    mapfile -t ranges < <("$py" - "$data/ref.fa.fai" "$interval" <<'PY'
import sys
fai, interval = sys.argv[1], sys.argv[2]
if interval:
    spans = []
    for item in interval.split(","):
        chrom, _, span = item.rpartition(":")
        beg, _, end = span.partition("-")
        spans.append((chrom, int(beg), int(end)))
else:
    spans = [(l.split("\t")[0], 1, int(l.split("\t")[1])) for l in open(fai)]
for chrom, beg, end in spans:
    mid = (beg + end) // 2
    for b, e in ((beg, mid), (mid + 1, end)):
        if b <= e:
            print("%s:%d-%d" % (chrom, b, e))
PY
    )
    parts=()
    ok=1
    for i in "${!ranges[@]}"; do
      saved=$interval
      interval=
      kelsomir "part$i" "$top" --shard "${ranges[$i]}" || ok=0
      interval=$saved
      parts+=("$out/part$i.vcf.gz")
    done
    if [ "$ok" = 1 ]; then
      if "$driver" --algo Kelsomir --merge "$out/split.vcf.gz" "${parts[@]}" > "$out/merge.log" 2>&1; then
        check split records "split ${#ranges[@]} sharded runs merged against the plain run" "$out/split.vcf.gz" "$main"
      else
        echo "split: FAIL the merge run failed (see $out/merge.log: $(tail -1 "$out/merge.log"))"
        failed+=(split)
      fi
    else
      failed+=(split)
    fi
  fi
else
  failed+=(default)
fi

if [ ${#failed[@]} -eq 0 ]; then
  echo "kelsomir checks: all ${#checks[@]} hold (${checks[*]})"
else
  echo "kelsomir checks: FAIL ${failed[*]}"
  exit 2
fi
