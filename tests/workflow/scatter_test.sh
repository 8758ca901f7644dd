#!/usr/bin/env bash
# The scatter workflow (workflows/quillmar) end to end with snakemake -j 4:
# two samples (a tumour and its normal) on a 0.6 Mb genome of two contigs cut
# into six pieces, one of them across the contigs' seam, with a deletion, a
# gVCF block and duplicate pairs across piece borders
# (scripts/workflow_inputs.sh). One shard job is killed the first time: the
# merges that need its piece must not run, and the rerun must make only
# what is missing. Every gathered output must then equal the one-process
# run of the same algos (scripts/workflow_one_process.sh), and a merge given
# the pieces with the first, a middle or the last one left out must refuse
# them. A gathered output's index deleted must be made again by the same
# command, the data files keeping their records; and a run whose snakemake
# is killed with its jobs (a lost node) must be refused for the pieces it
# cut off and by snakemake's lock until --unlock, then finish with
# --rerun-incomplete to the outputs of the run never stopped.
#
#   tests/workflow/scatter_test.sh WORKDIR DRIVER
#
# WORKDIR/data holds the inputs, made once and kept.
set -euo pipefail
work=${1:?usage: scatter_test.sh WORKDIR DRIVER}
driver=$(realpath "${2:?usage: scatter_test.sh WORKDIR DRIVER}")
root=$(cd "$(dirname "$0")/../.." && pwd)
flow="$root/workflows/quillmar"
size=100000
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
die() { echo "FAIL: $*" >&2; exit 1; }
for tool in snakemake samtools bcftools bgzip tabix; do
  command -v "$tool" > /dev/null || die "$tool is not installed (scripts/install-deps.sh brings it)"
done

data="$work/data"
bash "$root/scripts/workflow_inputs.sh" "$data" "$size" 10 16 c1:360000 c2:240000
run="$work/run"
whole="$work/whole"
rm -rf "$run" "$whole"
mkdir -p "$run"

# The shard list: at least six pieces over both contigs.
python3 "$flow/scripts/shards.py" "$data/ref.fa.fai" "$size" > "$run/shards.tsv"
pieces=$(wc -l < "$run/shards.tsv")
[ "$pieces" -ge 6 ] || die "only $pieces pieces at shard size $size"
grep -q 'c1:.*,c2:' "$run/shards.tsv" || die "no piece crosses the contigs' seam: $(cat "$run/shards.tsv")"
third=$(sed -n 3p "$run/shards.tsv" | cut -f1)

cat > "$run/config.yaml" <<EOF
driver: $driver
reference: $data/ref.fa
samples:
  normal: $data/normal.bam
  tumor: $data/tumor.bam
known_sites: [$data/known.vcf.gz]
output: $run/out
shard_size: $size
threads: 2
callers: [Haplotyper, Ferrovan]
joint: true
tumor_normal: {tumor: tumor, normal: normal, kelsomir: true}
fail_once: {job: "normal $third Haplotyper g.vcf.gz", marker: $run/failed_once}
EOF
smk=(snakemake -s "$flow/Snakefile" --configfile "$run/config.yaml" -j 4 -d "$run")
out="$run/out"
piece_dir="$out/pieces/size$size"

# The first run: one gVCF piece job is killed; the rest goes on (-k).
if "${smk[@]}" -k > "$run/first.log" 2>&1; then
  fail "the first run succeeded although a shard job failed"
fi
[ -e "$run/failed_once" ] || die "the shard job was not killed: $(tail -20 "$run/first.log")"
grep -q "failing normal $third Haplotyper g.vcf.gz once" "$run/first.log" || fail "the failed job's message is not in the log"
[ ! -e "$piece_dir/normal/$third.Haplotyper.g.vcf.gz" ] || fail "the failed shard left its piece"
for f in "$out/normal/normal.Haplotyper.g.vcf.gz" "$out/joint/Haplotyper.vcf.gz"; do
  [ ! -e "$f" ] || fail "$f was merged with a piece missing"
done
for f in "$out/tumor/tumor.Haplotyper.g.vcf.gz" "$out/normal/normal.Haplotyper.vcf.gz" \
  "$out/joint/Ferrovan.vcf.gz" "$out/tumor_normal/tnhaplotyper2.filtered.vcf.gz" "$out/tumor_normal/kelsomir.vcf.gz"; do
  [ -s "$f" ] || fail "$f, which needs no missing piece, was not made"
done

# The rerun makes the missing piece and what needs it, nothing else.
(cd "$out" && find . -type f ! -path './logs/*' -printf '%p %T@\n' | sort) > "$run/before.txt"
"${smk[@]}" > "$run/second.log" 2>&1 || die "the rerun failed: $(tail -20 "$run/second.log")"
(cd "$out" && find . -type f ! -path './logs/*' -printf '%p %T@\n' | sort) > "$run/after.txt"
changed=$(comm -13 "$run/before.txt" "$run/after.txt" | cut -d' ' -f1 | grep -v '\.tbi$' | sort | tr '\n' ' ')
expected="./joint/Haplotyper.vcf.gz ./normal/normal.Haplotyper.g.vcf.gz"
for s in $(cut -f1 "$run/shards.tsv"); do expected+=" ./pieces/size$size/joint/$s.Haplotyper.vcf.gz"; done
expected+=" ./pieces/size$size/normal/$third.Haplotyper.g.vcf.gz"
expected=$(echo "$expected" | tr ' ' '\n' | sort | tr '\n' ' ')
[ "$changed" = "$expected" ] || fail "the rerun made: $changed; expected: $expected"

# The same algos in one process each.
bash "$root/scripts/workflow_one_process.sh" "$driver" 2 "$data/ref.fa" "$data/known.vcf.gz" "$whole" \
  Haplotyper,Ferrovan tumor,normal normal="$data/normal.bam" tumor="$data/tumor.bam"

bash "$root/scripts/workflow_compare.sh" "$out" "$whole" Haplotyper,Ferrovan tn normal tumor || fail "outputs differ"
records() { bgzip -dc "$1" | grep -v '^##QuillmarCommandLine'; }
[ "$(records "$out/tumor_normal/tnhaplotyper2.filtered.vcf.gz" | grep -vc '^#')" -gt 0 ] || fail "no somatic call"

# Every gathered output's index (and .stats) deleted, the same command
# makes it again: a joined BAM is indexed again as it is, a merged VCF is
# merged again to the same records, and what reads them is redone. Each
# round deletes files none of whose remaking redoes another's (a gVCF merged
# again redoes the joint calls, the Kelsomir evidence merged again its SV
# stage, a BAM indexed again every step after it), so each must come back
# on its own account.
index_rounds=("joint/Haplotyper.vcf.gz.tbi joint/Ferrovan.vcf.gz.tbi
               tumor_normal/tnhaplotyper2.filtered.vcf.gz.tbi tumor_normal/kelsomir.vcf.gz.tbi"
              "tumor_normal/tnhaplotyper2.vcf.gz.tbi tumor_normal/kelsomir.small.vcf.gz.tbi"
              "tumor_normal/kelsomir.sv_data.vcf.gz.tbi tumor_normal/tnhaplotyper2.vcf.gz.stats"
              "tumor_normal/kelsomir.sv_mate.vcf.gz.tbi tumor_normal/tnhaplotyper2.filtered.vcf.gz.stats"
              "normal/normal.dedup.bam.bai tumor/tumor.dedup.bam.bai")
for s in normal tumor; do
  for c in Haplotyper Ferrovan; do
    index_rounds[0]+=" $s/$s.$c.vcf.gz.tbi"
    index_rounds[1]+=" $s/$s.$c.g.vcf.gz.tbi"
  done
done
content() {  # a gathered file as compared: BAM bytes, other files less their command lines
  case $1 in
    *.bam) cat "$1" ;;
    *.vcf.gz) records "$1" ;;
    *) grep -v 'QuillmarCommandLine' "$1" ;;
  esac
}
index_finds_all() {  # a BAM or VCF whose index finds every record of every contig
  local found total
  case $1 in
    *.bam) found=$(samtools idxstats "$1" | awk '{n += $3 + $4} END {print n}'); total=$(samtools view -c "$1") ;;
    *) found=$(for c in $(tabix -l "$1"); do tabix "$1" "$c"; done | wc -l); total=$(bgzip -dc "$1" | grep -vc '^#') ;;
  esac
  [ "$found" -eq "$total" ]
}
kept="$run/kept"
rm -rf "$kept"
data_files=$(cd "$out" && find . -type f ! -path './logs/*' ! -path './pieces/*' ! -name '*.tbi' ! -name '*.bai' | sort)
for f in $data_files; do mkdir -p "$(dirname "$kept/$f")"; content "$out/$f" > "$kept/$f"; done
for i in "${!index_rounds[@]}"; do
  read -r -a gone <<< "${index_rounds[$i]//$'\n'/ }"
  for f in "${gone[@]}"; do
    [ -e "$out/$f" ] || die "$f, a gathered output, was not made"
    cp "$out/$f" "$kept/$f.old"
    rm "$out/$f"
  done
  "${smk[@]}" > "$run/index$i.log" 2>&1 || fail "the rerun after deleting ${gone[*]} failed: $(tail -5 "$run/index$i.log")"
  for f in "${gone[@]}"; do
    [ -s "$out/$f" ] || { fail "the rerun did not make $f again"; continue; }
    case $f in
      *.bai) cmp -s "$out/$f" "$kept/$f.old" || fail "$f made again differs from the first one" ;;
      *.tbi) index_finds_all "$out/${f%.tbi}" || fail "$f made again is not its file's own" ;;
    esac
  done
done
for f in $data_files; do
  if [ ! -e "$out/$f" ]; then
    fail "$f is gone after the indexes were made again"
  elif ! cmp -s <(content "$out/$f") "$kept/$f"; then
    fail "$f changed when its index or a neighbour's was made again"
  fi
done

# The planted cases are where they were put: the deletion called across the
# first border, a gVCF block over the third, and the duplicate pairs split by
# the second and fourth borders marked in the joined BAM.
read -r -a borders <<< "$(python3 -c "
import sys; sys.path.insert(0, '$flow/scripts'); import shards
print(' '.join('%s:%d' % b for b in shards.borders('$data/ref.fa.fai', $size)))")"
crosses() {  # VCF, contig:border; prints the records that span the border
  bgzip -dc "$1" | awk -F'\t' -v c="${2%:*}" -v b="${2#*:}" '!/^#/ && $1 == c {
    e = $2 + length($4) - 1
    if (match($8, /(^|;)END=[0-9]+/)) { s = substr($8, RSTART, RLENGTH); sub(/.*END=/, "", s); e = s + 0 }
    if ($2 <= b && e > b) print }'
}
crosses "$out/normal/normal.Haplotyper.vcf.gz" "${borders[0]}" | awk -F'\t' 'length($4) > 10' | grep -q . \
  || fail "no deletion called across ${borders[0]}"
crosses "$out/normal/normal.Haplotyper.g.vcf.gz" "${borders[2]}" | grep -q '<NON_REF>	\.	\.	END=' \
  || fail "no gVCF block over ${borders[2]}"
for b in "${borders[1]}" "${borders[3]}"; do
  dups=$(samtools view -f 0x400 "$out/normal/normal.dedup.bam" "${b%:*}:$((${b#*:} - 400))-${b#*:}" \
    | awk -v b="${b#*:}" '$1 ~ /^far[0-9]+_dup$/ && $8 > b' | wc -l)
  [ "$dups" -ge 3 ] || fail "the duplicate pairs split by $b are not marked ($dups)"
done

# A merge given the pieces with the first, the third or the last left out
# refuses them and writes nothing.
first=$(sed -n 1p "$run/shards.tsv" | cut -f1)
last=$(tail -n 1 "$run/shards.tsv" | cut -f1)
without() { local left=$1 p=$2 ext=$3; for s in $(cut -f1 "$run/shards.tsv"); do [ "$s" = "$left" ] || echo "$p/$s.$ext"; done; }
gap_cases=("Haplotyper normal Haplotyper.g.vcf.gz" "Haplotyper normal Haplotyper.vcf.gz"
           "GVCFtyper joint Haplotyper.vcf.gz" "TNhaplotyper2 tumor_normal tnhaplotyper2.vcf.gz"
           "Kelsomir tumor_normal kelsomir.vcf.gz"
           "Kelsomir tumor_normal kelsomir.sv_data.vcf.gz --merge_sv_data"
           "Kelsomir tumor_normal kelsomir.sv_mate.vcf.gz --merge_sv_mate")
for c in "${gap_cases[@]}"; do
  read -r algo folder ext option <<< "$c"
  for left in "$first:starts inside contig .*: a piece before it is missing" \
              "$third:does not start where .*: a piece between them is missing" \
              "$last:ends inside contig .*: a piece after it is missing"; do
    piece=${left%%:*} message=${left#*:}
    merged="$run/gap.$folder.$ext"
    mapfile -t parts < <(without "$piece" "$piece_dir/$folder" "$ext")
    if "$driver" --algo "$algo" "${option:---merge}" "$merged" "${parts[@]}" > "$run/gap.log" 2>&1; then
      fail "$algo merged $folder/*.$ext with piece $piece left out"
    elif ! grep -q "$message" "$run/gap.log"; then
      fail "$algo's refusal of missing piece $piece is not clear: $(grep -i error "$run/gap.log" | head -3)"
    fi
    [ ! -e "$merged" ] || fail "$algo left $merged after refusing the pieces without $piece"
  done
done

# A lost node: snakemake and its jobs killed at once (SIGKILL to their
# process group) while a piece VCF is being written, on the germline road
# with Haplotyper alone (a shorter run). The driver writes a VCF in place and
# its index last, so a piece VCF without its index is a job cut off with its
# output begun, which snakemake has marked incomplete; the group is stopped
# before that is looked at, so that no job finishes between the look and the
# kill. Snakemake looks for incomplete files before it takes its lock: the
# same command is refused for them, before --unlock and after it, naming the
# pieces cut off, and with --rerun-incomplete by the lock the killed
# snakemake left. --unlock removes the lock, and --rerun-incomplete redoes
# the jobs cut off and finishes the run.
lost="$work/lost"
rm -rf "$lost"
mkdir -p "$lost"
sed -e "s#^output: .*#output: $lost/out#" -e 's/^callers: .*/callers: [Haplotyper]/' \
  -e '/^fail_once:/d' -e '/^tumor_normal:/d' "$run/config.yaml" > "$lost/config.yaml"
lost_smk=(snakemake -s "$flow/Snakefile" --configfile "$lost/config.yaml" -j 4 -d "$lost")
begun() {  # the piece VCFs written but not yet indexed
  local v
  for v in "$lost/out/pieces/size$size"/*/*.vcf.gz; do
    if [ -e "$v" ] && [ ! -e "$v.tbi" ]; then echo "$v"; fi
  done
}
set -m  # the run gets a process group of its own, which the kill below takes whole
"${lost_smk[@]}" > "$lost/first.log" 2>&1 &
lost_pid=$!
set +m
cut_off=""
for _ in $(seq 1200); do
  kill -0 "$lost_pid" 2> /dev/null || break
  if [ -n "$(begun)" ]; then
    kill -STOP -- "-$lost_pid"
    sleep 0.2  # every process of the group stopped
    cut_off=$(begun)
    [ -n "$cut_off" ] && break
    kill -CONT -- "-$lost_pid"
  fi
  sleep 0.1
done
if [ -z "$cut_off" ]; then
  kill -KILL -- "-$lost_pid" 2> /dev/null || true
  die "the run to be killed ended, or wrote no piece VCF, first: $(tail -5 "$lost/first.log")"
fi
kill -KILL -- "-$lost_pid"
wait "$lost_pid" 2> /dev/null || true
for _ in $(seq 100); do pgrep -g "$lost_pid" > /dev/null || break; sleep 0.1; done
names_cut_off() {  # LOG: snakemake refused the incomplete files, every piece cut off among them
  local v
  grep -q '^IncompleteFilesException:' "$1" || return 1
  for v in $cut_off; do grep -qxF "$v" "$1" || return 1; done
}
if "${lost_smk[@]}" > "$lost/incomplete.log" 2>&1; then
  fail "the rerun after a lost node ran over the pieces cut off ($cut_off) and the killed snakemake's lock"
elif ! names_cut_off "$lost/incomplete.log"; then
  fail "the rerun after a lost node did not refuse the pieces cut off ($cut_off): $(head -5 "$lost/incomplete.log")"
fi
if "${lost_smk[@]}" --rerun-incomplete > "$lost/locked.log" 2>&1; then
  fail "the rerun after a lost node ran although the killed snakemake left its lock"
elif ! grep -q 'Directory cannot be locked' "$lost/locked.log"; then
  fail "the rerun after a lost node failed without the lock message: $(tail -5 "$lost/locked.log")"
fi
"${lost_smk[@]}" --unlock > "$lost/unlock.log" 2>&1 || fail "--unlock failed: $(tail -5 "$lost/unlock.log")"
if "${lost_smk[@]}" > "$lost/unlocked.log" 2>&1; then
  fail "the rerun after --unlock, without --rerun-incomplete, ran over the pieces cut off ($cut_off)"
elif ! names_cut_off "$lost/unlocked.log"; then
  fail "the rerun after --unlock did not refuse the pieces cut off ($cut_off): $(head -5 "$lost/unlocked.log")"
fi
if "${lost_smk[@]}" --rerun-incomplete > "$lost/recovery.log" 2>&1; then
  bash "$root/scripts/workflow_compare.sh" "$lost/out" "$out" Haplotyper "" normal tumor \
    || fail "the outputs after a lost node differ from those of the run never stopped"
  for s in normal tumor; do
    index_finds_all "$lost/out/$s/$s.dedup.bam" || fail "$s.dedup.bam.bai after a lost node is not its BAM's own"
  done
else
  fail "--rerun-incomplete after --unlock failed: $(tail -5 "$lost/recovery.log")"
fi

# The cluster profile parses and plans the same jobs.
snakemake -s "$flow/Snakefile" --configfile "$run/config.yaml" -d "$run" --profile "$flow/profiles/slurm" \
  -n --forceall > "$run/profile.log" 2>&1 || fail "the SLURM profile does not plan: $(tail -5 "$run/profile.log")"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "scatter workflow: $pieces pieces, every output equal to the one-process run"
