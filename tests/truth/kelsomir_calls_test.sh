#!/usr/bin/env bash
# Kelsomir's small-variant calls on the small somatic harness pair (the
# slice SomaticTruth.HarnessScoresTruthAndPeer makes; made here if missing).
# First the checker itself on hand-written call sets over that slice: each
# fault is named and a sound set passes. Then scripts/truth/check_kelsomir_calls.sh
# on contig c1 at -t 2 with the quick checks: validity, germline leakage and
# the same text at -t 1 and -t 2 (the shard-size and split-run checks take
# too long for CI; run the script by hand for them). The tumour AD against
# bcftools mpileup is a harness figure, not held here: the caller leaves out
# reads that no haplotype explains well (two or more errors), which mpileup
# counts, so its AD runs below the pileup's at some sites.
#   tests/truth/kelsomir_calls_test.sh WORKDIR DRIVER
set -euo pipefail
work=${1:?usage: kelsomir_calls_test.sh WORKDIR DRIVER}
driver=${2:?usage: kelsomir_calls_test.sh WORKDIR DRIVER}
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../scripts/truth
data=$work/data
if [ ! -s "$data/normal.bam.bai" ]; then
  QM_SOMATIC_CONTIGS=${QM_SOMATIC_CONTIGS:-"c1:300000 c2:200000"} QM_SOMATIC_PEERS= QM_SOMATIC_THREADS=2 \
    bash "$scripts/run_somatic.sh" "$work"
fi
fail() { echo "kelsomir calls: $*" >&2; exit 1; }

# Hand-written call sets: a planted SNV of c1 with the tumour AD that
# mpileup measures there, and the first germline site of c1.
fx=$work/kelsomir_check_fixtures
rm -rf "$fx"
mkdir -p "$fx"
read -r chrom pos ref alt < <(bcftools view -H -v snps "$data/somatic.vcf.gz" c1 | sort -t $'\t' -k8,8 -r | head -1 | cut -f1,2,4,5)
peer=$(bcftools mpileup -a AD -q 20 -Q 15 -f "$data/ref.fa" -r "$chrom:$pos" "$data/tumor.bam" 2> /dev/null \
  | bcftools query -i 'INDEL=0' -f '%ALT\t[%AD]\n' \
  | awk -F'\t' -v alt="$alt" '{ n = split($1, a, ","); split($2, d, ","); for (i = 1; i <= n; ++i) if (a[i] == alt) print d[i + 1] }')
[ -n "$peer" ] && [ "$peer" -ge 5 ] || fail "the planted SNV $chrom:$pos has too few alt reads in mpileup (${peer:-none})"
read -r gchrom gpos gref galt < <(bcftools view -H -v snps "$data/germline.vcf.gz" c1 | head -1 | cut -f1,2,4,5)
base() { samtools faidx "$data/ref.fa" "$1:$2-$2" | tail -1 | tr a-z A-Z; }
other() { case $1 in A) echo C ;; *) echo A ;; esac; }
[ "$(base "$chrom" "$pos")" = "$ref" ] || fail "the planted SNV's REF is not the reference's"
b100=$(base c1 100)
header() {
  printf '##fileformat=VCFv4.2\n'
  printf '##FILTER=<ID=PASS,Description="All filters passed">\n'
  printf '##FILTER=<ID=t_lod_fstar,Description="Tumor does not meet likelihood threshold">\n'
  printf '##INFO=<ID=TLOD,Number=1,Type=Float,Description="Tumor LOD">\n'
  printf '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
  printf '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">\n'
  printf '##FORMAT=<ID=AFDP,Number=1,Type=Integer,Description="Depth">\n'
  printf '##QuillmarCommandLine.Kelsomir=<ID=Kelsomir,CommandLine="%s">\n' "$1"
  printf '##contig=<ID=c1,length=300000>\n##contig=<ID=c2,length=200000>\n'
  printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttumor\tnormal\n'
}
# rec CHROM POS REF ALT FILTER TUMOR_ALT_AD TUMOR_AFDP [INFO] [FORMAT-KEYS]
rec() {
  printf '%s\t%s\t.\t%s\t%s\t50\t%s\t%s\t%s\t0/1:%d,%d:%d\t0/0:30,0:30\n' "$1" "$2" "$3" "$4" "$5" "${8:-TLOD=12.5}" \
    "${9:-GT:AD:AFDP}" $(($7 - $6)) "$6" "$7"
}
# make NAME COMMAND-LINE RECORD-LINES: a bgzipped VCF with its index (none
# when tabix refuses the file).
make_vcf() {
  { header "$2"; printf '%s' "$3"; } | bgzip > "$fx/$1.vcf.gz"
  tabix -p vcf "$fx/$1.vcf.gz" 2> /dev/null || true
}
planted=$(rec "$chrom" "$pos" "$ref" "$alt" PASS "$peer" 40)
early=$(rec c1 100 "$b100" "$(other "$b100")" PASS 3 19)
make_vcf sound run1 "$early"$'\n'"$planted"$'\n'
make_vcf sound_again run2 "$early"$'\n'"$planted"$'\n'
make_vcf unsorted run1 "$planted"$'\n'"$early"$'\n'
make_vcf twice run1 "$early"$'\n'"$early"$'\n'"$planted"$'\n'
make_vcf info run1 "$early"$'\n'"$(rec "$chrom" "$pos" "$ref" "$alt" PASS "$peer" 40 'TLOD=12.5;ZZINFO=1')"$'\n'
make_vcf format run1 "$early"$'\n'"$(rec "$chrom" "$pos" "$ref" "$alt" PASS "$peer" 40 TLOD=1 GT:AD:ZZ)"$'\n'
make_vcf mismatch run1 "$(rec c1 100 "$(other "$b100")" "$b100" PASS 3 30)"$'\n'"$planted"$'\n'
make_vcf off_ad run1 "$(rec "$chrom" "$pos" "$ref" "$alt" PASS $((peer + 3 + peer / 10)) 40)"$'\n'
make_vcf filtered run1 "$(rec "$chrom" "$pos" "$ref" "$alt" t_lod_fstar "$peer" 40)"$'\n'
make_vcf shallow run1 "$(rec "$chrom" "$pos" "$ref" "$alt" PASS "$peer" 19)"$'\n'
make_vcf germline run1 "$(rec "$gchrom" "$gpos" "$gref" "$galt" PASS 10 30)"$'\n'
make_vcf germline_filtered run1 "$(rec "$gchrom" "$gpos" "$gref" "$galt" t_lod_fstar 10 30)"$'\n'
make_vcf changed run1 "$early"$'\n'"$(rec "$chrom" "$pos" "$ref" "$alt" PASS $((peer + 1)) 40)"$'\n'

py=/usr/bin/python3
[ -x "$py" ] || py=python3
helper=("$py" "$scripts/check_kelsomir_calls.py")
ref_fa=$data/ref.fa
# expected status (0 holds, 1 fails) | words | a text the line must hold
cases=(
  "0|validity $fx/sound.vcf.gz $ref_fa|validity: ok 2 records"
  "1|validity $fx/unsorted.vcf.gz $ref_fa|out of order: c1:100 after $chrom:$pos"
  "1|validity $fx/twice.vcf.gz $ref_fa|twice: c1:100"
  "1|validity $fx/info.vcf.gz $ref_fa|INFO/ZZINFO undeclared"
  "1|validity $fx/format.vcf.gz $ref_fa|FORMAT/ZZ undeclared"
  "1|validity $fx/mismatch.vcf.gz $ref_fa|bcftools norm"
  "0|annotation $fx/sound.vcf.gz $data/tumor.bam $ref_fa|annotation: ok 1.0000 of 1 PASS SNVs"
  "1|annotation $fx/off_ad.vcf.gz $data/tumor.bam $ref_fa|worst: $chrom:$pos $ref>$alt AD $((peer + 3 + peer / 10)) mpileup $peer"
  "1|annotation $fx/filtered.vcf.gz $data/tumor.bam $ref_fa|no PASS SNV with tumour depth >= 20"
  "1|annotation $fx/shallow.vcf.gz $data/tumor.bam $ref_fa|no PASS SNV with tumour depth >= 20"
  "1|leakage $fx/germline.vcf.gz $data/germline.vcf.gz $ref_fa|germline leakage: FAIL 1 of"
  "0|leakage $fx/germline_filtered.vcf.gz $data/germline.vcf.gz $ref_fa|germline leakage: ok 0 of"
  "0|same t $fx/sound.vcf.gz $fx/sound_again.vcf.gz|t: ok identical, 2 records"
  "1|same t $fx/sound.vcf.gz $fx/changed.vcf.gz|t: FAIL texts differ"
  "0|shards s $fx/sound.vcf.gz $fx/sound_again.vcf.gz|s: ok 2 of 2 records identical"
  "1|shards s $fx/sound.vcf.gz $fx/twice.vcf.gz|twice: c1:100"
  "1|shards s $fx/sound.vcf.gz $fx/changed.vcf.gz|s: FAIL 1 of 2 records identical"
  "1|records r $fx/sound.vcf.gz $fx/changed.vcf.gz|r: FAIL records differ at line 2"
)
bad=0
for c in "${cases[@]}"; do
  IFS='|' read -r want words text <<< "$c"
  read -r -a argv <<< "$words"
  status=0
  line=$("${helper[@]}" "${argv[@]}" 2>&1) || status=$?
  if [ "$status" != "$want" ] || [[ $line != *"$text"* ]]; then
    echo "checker on ${argv[0]} ${argv[-1]##*/}: status $status, expected $want with \"$text\"; got: $line" >&2
    bad=1
  fi
done
[ "$bad" = 0 ] || fail "the checker misjudges hand-written call sets"
echo "kelsomir calls: the checker judges ${#cases[@]} hand-written call sets as expected"

# The script's runs and comparisons with a stand-in driver that writes the
# sound call set (the records of its --shard only), joins partials with
# --merge, and changes one record at -t 1: only the thread check fails.
fake=$fx/fake_driver.sh
cat > "$fake" <<FAKE
#!/usr/bin/env bash
set -euo pipefail
threads=1 shard= merge=() out=
while [ \$# -gt 0 ]; do
  case \$1 in
    -t) threads=\$2; shift 2 ;;
    --shard) shard=\$2; shift 2 ;;
    --merge) shift; merge=("\$@"); break ;;
    -r | -i | --temp_dir | --interval | --traverse_param | --algo | --tumor_sample | --normal_sample | --disable_detector) shift 2 ;;
    *) out=\$1; shift ;;
  esac
done
if [ \${#merge[@]} -gt 0 ]; then
  out=\${merge[0]}
  { bcftools view -h "\${merge[1]}"; for f in "\${merge[@]:1}"; do bcftools view -H "\$f"; done; } | bgzip > "\$out"
else
  chrom=\${shard%%:*} span=\${shard#*:}
  { bcftools view -h --no-version $fx/sound.vcf.gz | sed "s/^##QuillmarCommandLine.*/&-t \$threads/"
    bcftools view -H $fx/sound.vcf.gz | awk -F'\t' -v c="\$chrom" -v b="\${span%-*}" -v e="\${span#*-}" -v t="\$threads" \
      'BEGIN { OFS = "\t" } c == "" || (\$1 == c && \$2 >= b && \$2 <= e) { if (t == 1 && \$2 == 100) \$6 = 51; print }'
  } | bgzip > "\$out"
fi
tabix -f -p vcf "\$out"
FAKE
chmod +x "$fake"
mkdir -p "$fx/run"
ln -s "$(cd "$data" && pwd)" "$fx/run/data"
status=0
QM_KELSOMIR_CHECKS="validity annotation threads shards split" bash "$scripts/check_kelsomir_calls.sh" "$fx/run" "$fake" 2 \
  > "$fx/fake.out" 2>&1 || status=$?
for want in "validity: ok 2 records" "annotation: ok" "threads -t 1 against -t 2: FAIL texts differ" \
    "shards --traverse_param 100000: ok 2 of 2" "split 4 sharded runs merged against the plain run: ok same 2 records" \
    "kelsomir checks: FAIL threads 1"; do
  grep -qF "$want" "$fx/fake.out" || { cat "$fx/fake.out" >&2; fail "with the stand-in driver: no line \"$want\""; }
done
[ "$status" = 2 ] || { cat "$fx/fake.out" >&2; fail "with the stand-in driver: status $status, expected 2"; }
echo "kelsomir calls: the script's runs and comparisons find a thread-count difference"

# Kelsomir's own calls on c1 of the pair.
QM_KELSOMIR_CHECKS="validity leakage threads" QM_KELSOMIR_INTERVAL=c1:1-300000 \
  bash "$scripts/check_kelsomir_calls.sh" "$work" "$driver" 2 > "$fx/own.out" 2>&1 \
  || { cat "$fx/own.out" >&2; fail "Kelsomir's own calls fail a check"; }
cat "$fx/own.out"
# The checks must have judged calls: c1 holds dozens of planted events.
n=$(sed -n 's/^validity: ok \([0-9]*\) records.*/\1/p' "$fx/own.out")
[ "${n:-0}" -ge 10 ] || fail "Kelsomir wrote ${n:-no} records on c1; the checks judged too little"
