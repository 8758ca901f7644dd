# Shared by the scripts that run a Google Benchmark program beside a peer tool.
# Source it after `set -euo pipefail`.

# qm_bench_bin BUILD-DIR NAME: the benchmark program's path, or exit with how to build it.
qm_bench_bin() {
  local bin="$1/bench/$2"
  [[ -x $bin ]] || { echo "no $bin: configure with -DQM_BENCH=ON -DQM_LTO=ON -DQM_TESTS=OFF and build $2" >&2; exit 1; }
  echo "$bin"
}

# qm_need TOOL...: exit unless every peer tool is installed.
qm_need() {
  local t
  for t in "$@"; do
    command -v "$t" >/dev/null || { echo "$t not installed" >&2; exit 1; }
  done
}

# qm_run_bench BIN JSON-OUT: runs every benchmark of BIN, results as JSON.
qm_run_bench() {
  "$1" --benchmark_format=json --benchmark_out="$2" --benchmark_out_format=json >/dev/null
}

# qm_dedup_data DATA-DIR PAIRS GENOME-LENGTH: makes (once, cached by its
# parameters) the generated BAM of the duplicate-marking and read-metrics
# benchmarks, DATA-DIR/in.bam with DATA-DIR/ref.fa: PAIRS templates over a
# two-contig synthetic genome of GENOME-LENGTH bases (scripts/make_dedup_sam.py).
qm_dedup_data() {
  local data=$1 pairs=$2 genome=$3 here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  [[ $pairs =~ ^[0-9]+$ && $genome =~ ^[0-9]+$ ]] || { echo "pairs and genome-length must be integers" >&2; exit 1; }
  local stamp="pairs=$pairs genome=$genome"
  mkdir -p "$data"
  if [[ ! -s $data/in.bam.bai || $(cat "$data/params" 2>/dev/null) != "$stamp" ]]; then
    echo "making $data ($stamp); this takes a while" >&2
    rm -f "$data/params"
    python3 "$here/../scripts/make_dedup_sam.py" "$data/ref.fa" "$data/raw.sam" 7 "$pairs" \
      "$(( genome * 2 / 3 )),$(( genome - genome * 2 / 3 ))"
    samtools faidx "$data/ref.fa"
    samtools sort -@8 -l 1 -o "$data/in.bam" "$data/raw.sam" 2>/dev/null
    samtools index "$data/in.bam"
    rm -f "$data/raw.sam"
    echo "$stamp" > "$data/params"
  fi
}

# qm_timed WORK-DIR COMMAND: runs COMMAND through bash under /usr/bin/time -v
# (its output kept in WORK-DIR/log, shown when it fails, which ends the
# script); prints "wall-seconds peak-MB".
qm_timed() {
  /usr/bin/time -v -o "$1/time" bash -c "$2" > "$1/log" 2>&1 || { cat "$1/log" >&2; exit 1; }
  python3 - "$1/time" <<'PY'
import sys
t = open(sys.argv[1]).read().splitlines()
get = lambda key: next(l.split(": ", 1)[1] for l in t if l.strip().startswith(key))
parts = get("Elapsed (wall clock) time").split(":")
wall = sum(float(p) * 60 ** i for i, p in enumerate(reversed(parts)))
print(f"{wall:.2f} {int(get('Maximum resident set size')) / 1024:.0f}")
PY
}

# qm_timed_row WORK-DIR NAME COMMAND: runs COMMAND through bash under
# /usr/bin/time -v (its standard error kept in WORK-DIR/NAME.err, shown when
# it fails, which ends the script); prints "NAME wall-seconds cpu-seconds
# peak-MB load", the load average as it started.
qm_timed_row() {
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  /usr/bin/time -v -o "$1/$2.time" bash -c "$3" > "$1/$2.out" 2> "$1/$2.err" \
    || { tail -5 "$1/$2.err" >&2; exit 1; }
  python3 - "$2" "$1/$2.time" "$load" <<'PY'
import sys
name, path, load = sys.argv[1:]
t = {l.strip().rpartition(": ")[0]: l.strip().rpartition(": ")[2] for l in open(path)}
parts = t["Elapsed (wall clock) time (h:mm:ss or m:ss)"].split(":")
wall = sum(float(p) * 60 ** i for i, p in enumerate(reversed(parts)))
cpu = float(t["User time (seconds)"]) + float(t["System time (seconds)"])
print("%s %.2f %.2f %.0f %s" % (name, wall, cpu, int(t["Maximum resident set size (kbytes)"]) / 1024, load))
PY
}

# qm_minor_faults WORK-DIR NAME: the page faults of a qm_timed_row run (the
# first writes of fresh memory, dear on virtual machines).
qm_minor_faults() {
  sed -n 's/^\s*Minor (reclaiming a frame) page faults: //p' "$1/$2.time"
}

# qm_varcal_bench_args [build-dir] [data-dir] [good-sites] [bad-sites]: the
# arguments both VarCal benchmarks take, with their defaults, as build,
# data, good, bad, threads (QM_BENCH_THREADS, default "1 8") and driver;
# the driver and /usr/bin/time checked.
qm_varcal_bench_args() {
  build=${1:-build}
  data=${2:-$build/varcal-train-data}
  good=${3:-900000}
  bad=${4:-100000}
  read -r -a threads <<< "${QM_BENCH_THREADS:-1 8}"
  driver="$build/src/driver"
  [[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
  [[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
  [[ $good =~ ^[0-9]+$ && $bad =~ ^[0-9]+$ ]] || { echo "site counts must be integers" >&2; exit 1; }
}

# qm_varcal_train_data DATA-DIR GOOD BAD: makes (once, cached by its
# parameters) the labelled call set of the VarCal benchmarks with
# scripts/synth_varcal_separation.py: DATA-DIR/ref.fa, calls.vcf.gz and the
# truth resource truth.vcf.gz (GOOD good and BAD bad SNP sites), and
# good.txt, the good sites' normalised annotation vectors.
qm_varcal_train_data() {
  local data=$1 good=$2 bad=$3 here f
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  local stamp="good=$good bad=$bad"
  mkdir -p "$data"
  if [[ ! -s $data/truth.vcf.gz.tbi || $(cat "$data/params" 2>/dev/null) != "$stamp" ]]; then
    echo "making $data ($stamp); this takes a while" >&2
    rm -f "$data/params"
    python3 "$here/../scripts/synth_varcal_separation.py" "$data" --good "$good" --bad "$bad"
    python3 "$here/../scripts/synth_varcal_separation.py" "$data" --good "$good" --bad 0 --vectors "$data/good.txt"
    samtools faidx "$data/ref.fa"
    for f in calls truth aggregate; do
      bgzip -f -@4 "$data/$f.vcf"
      tabix -f -p vcf "$data/$f.vcf.gz"
    done
    echo "$stamp" > "$data/params"
  fi
}

# qm_varcal_calls_data [build-dir] [data-dir] [records] [genome-length]:
# the arguments of the benchmarks over a generated call set, with their
# defaults, as build, data, records, genome, threads (QM_BENCH_THREADS,
# default "1 8") and driver, the tools checked; then makes (once, cached by
# its parameters) the recalibration inputs of scripts/synth_varcal_vcf.py in
# data: calls, hapmap, omni, dbsnp and aggregate .vcf.gz with their indexes,
# about `records` candidates over four contigs of `genome` bases in all, and
# ref.fa with its index.
qm_varcal_calls_data() {
  build=${1:-build}
  data=${2:-$build/varcal-data}
  records=${3:-5000000}
  genome=${4:-100000000}
  read -r -a threads <<< "${QM_BENCH_THREADS:-1 8}"
  driver="$build/src/driver"
  [[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
  [[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
  qm_need samtools bcftools bgzip tabix
  local here quarter f
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  [[ $records =~ ^[0-9]+$ && $genome =~ ^[0-9]+$ ]] || { echo "records and genome-length must be integers" >&2; exit 1; }
  local stamp="records=$records genome=$genome"
  mkdir -p "$data"
  if [[ ! -s $data/dbsnp.vcf.gz.tbi || $(cat "$data/params" 2>/dev/null) != "$stamp" ]]; then
    echo "making $data ($stamp); this takes a while" >&2
    rm -f "$data/params"
    quarter=$(( genome / 4 ))
    python3 "$here/../scripts/synth_varcal_vcf.py" "$data" 7 "$records" "chr1:$quarter" "chr2:$quarter" \
      "chr3:$quarter" "chr4:$(( genome - 3 * quarter ))"
    samtools faidx "$data/ref.fa"
    for f in calls hapmap omni dbsnp aggregate; do
      bgzip -f -@4 "$data/$f.vcf"
      tabix -f -p vcf "$data/$f.vcf.gz"
    done
    echo "$stamp" > "$data/params"
  fi
}

# qm_dnamodel_data DATA-DIR RECORDS: makes (once, cached by its parameters)
# the generated call set of the genotype-model benchmarks: DATA-DIR/ref.fa
# (two contigs, a call about every 300 bases) with calls.vcf.gz and its BD
# truth truth.vcf.gz, both indexed (scripts/synth_dnamodel_vcf.py).
qm_dnamodel_data() {
  local data=$1 records=$2 here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  mkdir -p "$data"
  # Calls about every 300 bases.
  local len1=$(( records * 200 )) len2=$(( records * 100 ))
  local stamp="records=$records"
  if [[ ! -s $data/truth.vcf.gz.tbi || $(cat "$data/params" 2>/dev/null) != "$stamp" ]]; then
    echo "making $data ($stamp)" >&2
    rm -f "$data/params"
    python3 - "$data/ref.fa" "$len1" "$len2" <<'PY'
import random, sys
rng = random.Random(3)
with open(sys.argv[1], "w") as f:
    for name, n in (("b1", int(sys.argv[2])), ("b2", int(sys.argv[3]))):
        f.write(">%s\n" % name)
        for i in range(0, n, 60):
            f.write("".join(rng.choice("ACGT") for _ in range(min(60, n - i))) + "\n")
PY
    samtools faidx "$data/ref.fa"
    python3 "$here/../scripts/synth_dnamodel_vcf.py" "$data" 11 "$records" "b1:$len1" "b2:$len2"
    for f in calls truth; do bgzip -f -@4 "$data/$f.vcf" && tabix -f -p vcf "$data/$f.vcf.gz"; done
    echo "$stamp" > "$data/params"
  fi
}

# qm_somatic_pair DATA-DIR LENGTH: a 30x somatic harness pair of one contig
# of LENGTH bases (scripts/truth/run_somatic.sh) in DATA-DIR/data, made once
# per length and kept; a folder that already holds a pair without a params
# file (made elsewhere) is taken as it is.
qm_somatic_pair() {
  local stamp="length=$2"
  if [[ ! -s $1/data/normal.bam.bai || ( -f $1/params && $(cat "$1/params") != "$stamp" ) ]]; then
    echo "making $1 ($stamp); this takes a while" >&2
    rm -rf "$1"
    mkdir -p "$1"
    QM_SOMATIC_CONTIGS="b1:$2" QM_SOMATIC_TUMOR_DEPTH=30 QM_SOMATIC_NORMAL_DEPTH=30 QM_SOMATIC_PEERS= \
      bash "$(dirname "${BASH_SOURCE[0]}")/../scripts/truth/run_somatic.sh" "$1" >&2
    echo "$stamp" > "$1/params"
  fi
}

# qm_somatic_bench_args [build-dir] [data-dir] [contig-length]: the
# arguments of the somatic-pair benchmarks, with their defaults, as build,
# data (build/tnhaplotyper2-data), length (20000000), threads
# (QM_BENCH_THREADS, default "1 8") and driver; the driver, /usr/bin/time
# and samtools checked. Then makes the pair (qm_somatic_pair); `pair` is
# its data folder.
qm_somatic_bench_args() {
  build=${1:-build}
  data=${2:-$build/tnhaplotyper2-data}
  length=${3:-20000000}
  read -r -a threads <<< "${QM_BENCH_THREADS:-1 8}"
  driver="$build/src/driver"
  [[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
  [[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
  [[ $length =~ ^[0-9]+$ ]] || { echo "contig-length must be an integer" >&2; exit 1; }
  qm_need samtools
  qm_somatic_pair "$data" "$length"
  pair=$data/data
}

# qm_stretch_traverse INTERVAL: the --traverse_param words that cut one
# stretch (contig:start-end, 1-based) into QM_BENCH_SHARDS shards (20 by
# default, as many as a 20 Mb pair gets of the driver's 1 Mb shards), so
# that a thread-count comparison on a stretch keeps the walkers as busy as
# on the whole pair; a stretch shorter than one default shard is otherwise
# a single shard, whose regions one walker works through in order. Nothing
# when QM_BENCH_SHARDS is 0. The shards of a stretch are small: their seams
# cost a little more CPU than the whole pair's.
qm_stretch_traverse() {
  local n=${QM_BENCH_SHARDS:-20}
  [[ $n =~ ^[0-9]+$ ]] || { echo "QM_BENCH_SHARDS must be a count" >&2; exit 1; }
  [[ $n -gt 0 && $1 =~ ^[^:]+:([0-9]+)-([0-9]+)$ ]] || return 0
  local len=$((BASH_REMATCH[2] - BASH_REMATCH[1] + 1))
  echo "--traverse_param $(((len + n - 1) / n))"
}

# qm_somatic_peer_bench_args NAME [build-dir] [work-dir] [threads]: the
# arguments of the benchmarks that score a caller beside the harness's peers
# on a somatic pair, as build, work (build/NAME-bench), threads (8) and
# driver (an absolute path); the driver and freebayes checked. The harness
# contigs default to 20 Mb, and the peers take the same thread count unless
# QM_SOMATIC_THREADS says otherwise (the callers' counts are their own).
qm_somatic_peer_bench_args() {
  local name=$1
  build=${2:-build}
  work=${3:-$build/$name-bench}
  threads=${4:-8}
  [[ $threads =~ ^[0-9]+$ && $threads -gt 0 ]] || { echo "threads must be a positive integer" >&2; exit 1; }
  driver=$(cd "$(dirname "$build/src/driver")" && pwd)/driver
  [[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
  command -v freebayes >/dev/null || { echo "freebayes not installed" >&2; exit 1; }
  export QM_SOMATIC_CONTIGS=${QM_SOMATIC_CONTIGS:-b1:12000000 b2:8000000}
  export QM_SOMATIC_THREADS=${QM_SOMATIC_THREADS:-$threads}
}

# qm_sv_slice BUILD-DIR WORK-DIR: checks that the driver and the sv_detect
# tool are built, and makes (once) the somatic SV harness slice in WORK-DIR:
# 20 Mb at 30x by default (QM_SOMATIC_* settings of
# scripts/truth/run_somatic.sh apply); an existing harness folder is used
# as it is.
qm_sv_slice() {
  local build=$1 work=$2 here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  [[ -x $build/src/driver && -x $build/tests/sv_detect ]] ||
    { echo "build $build/src/driver and $build/tests/sv_detect (-DQM_TESTS=ON) first" >&2; exit 1; }
  [[ -s $work/data/sv_junctions.tsv ]] && return 0
  echo "making the harness slice in $work; this takes a while" >&2
  QM_SOMATIC_SV=1 QM_SOMATIC_CONTIGS=${QM_SOMATIC_CONTIGS:-"b1:12000000 b2:8000000"} \
    QM_SOMATIC_TUMOR_DEPTH=${QM_SOMATIC_TUMOR_DEPTH:-30} QM_SOMATIC_NORMAL_DEPTH=${QM_SOMATIC_NORMAL_DEPTH:-30} \
    QM_SOMATIC_PEERS= bash "$here/../scripts/truth/run_somatic.sh" "$work" > "$work.make.log" 2>&1
}

# qm_busy_start N: starts N processes that each keep a core busy, so that a
# benchmark sees an oversubscribed machine (e.g. 16 on 8 cores); their ids
# go to qm_busy_pids. qm_busy_stop ends them; call it from the script's
# EXIT trap too.
qm_busy_pids=()
qm_busy_start() {
  local i
  [[ $1 =~ ^[0-9]+$ ]] || { echo "the number of busy processes must be an integer, not '$1'" >&2; exit 1; }
  for ((i = 0; i < $1; i++)); do
    sh -c 'while :; do :; done' &
    qm_busy_pids+=($!)
  done
}
qm_busy_stop() {
  local p
  for p in "${qm_busy_pids[@]}"; do kill "$p" 2> /dev/null || true; done
  qm_busy_pids=()
}

# qm_contamination_pair WORK-DIR: makes (once) the contamination harness's
# 20 Mb, 30x tumour-normal pair with the 2% mix in WORK-DIR
# (scripts/truth/run_contamination.sh; its QM_CONTAM_* settings apply).
qm_contamination_pair() {
  local work=$1 here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  export QM_CONTAM_CONTIGS=${QM_CONTAM_CONTIGS:-b1:12000000 b2:8000000}
  export QM_CONTAM_TUMOR_DEPTH=${QM_CONTAM_TUMOR_DEPTH:-30} QM_CONTAM_NORMAL_DEPTH=${QM_CONTAM_NORMAL_DEPTH:-30}
  export QM_CONTAM_MIXES=${QM_CONTAM_MIXES:-0.02}
  mkdir -p "$work"
  if [ ! -s "$work/data/normal.bam.bai" ]; then
    bash "$here/../scripts/truth/run_contamination.sh" "$work" > "$work.log" 2>&1 ||
      { tail -20 "$work.log" >&2; exit 1; }
  fi
}

# qm_somatic_caller_report WORK-DIR TIMERS THREADS T1 TN: the table of a
# somatic caller run twice by scripts/truth/run_somatic.sh in WORK-DIR (as
# T1 at -t 1, its standard error with the timer report in TIMERS, and as TN
# at -t THREADS) beside the peers: SNV and indel F1, wall and CPU seconds,
# CPU seconds per Mb, peak RSS; the speed-up, the CPU ratio to freebayes and
# the shares of the "pairhmm", "assemble_region" and "call_region" timers.
# Further words: timers=NAME,NAME,... replaces that timer list, any other
# word names one more caller of the run to list beside the peers.
qm_somatic_caller_report() {
  python3 - "$@" <<'PY'
import json, os, re, sys
work, timers, threads, t1_name, tn_name = sys.argv[1:6]
timer_names = ["pairhmm", "assemble_region", "call_region"]
others = []
for word in sys.argv[6:]:
    if word.startswith("timers="):
        timer_names = [t for t in word[len("timers="):].split(",") if t]
    else:
        others.append(word)
mb = sum(int(line.split("\t")[1]) for line in open(os.path.join(work, "data", "ref.fa.fai"))) / 1e6
print(f"pair: {mb:.2f} Mb")
width = max([len(t1_name), len(tn_name), 9] + [len(o) for o in others])
print(f"{'caller':<{width}} {'SNV F1':>7} {'INDEL F1':>8} {'wall s':>7} {'CPU s':>8} {'CPU s/Mb':>9} {'peak MB':>8}")
rows = {}
for name in ["bcftools", "freebayes"] + others + [t1_name, tn_name]:
    path = os.path.join(work, name + ".json")
    if not os.path.exists(path):
        continue
    s = json.load(open(path))
    r = rows[name] = s["SNV"]
    f1 = {t: s.get(t, {}).get("F1", float("nan")) for t in ("SNV", "INDEL")}
    print(f"{name:<{width}} {f1['SNV']:>7.4f} {f1['INDEL']:>8.4f} {r['seconds']:>7} {r['cpu_seconds']:>8.1f} "
          f"{r['cpu_seconds'] / mb:>9.2f} {r['peak_rss_mb']:>8.0f}")
t1, tn, fb = rows.get(t1_name), rows.get(tn_name), rows.get("freebayes")
if t1 and tn:
    print(f"speed-up 1 -> {threads}: {t1['seconds'] / max(tn['seconds'], 1):.2f}x (target >= 5 at 8)")
if t1 and fb:
    print(f"CPU {t1_name} / freebayes: {t1['cpu_seconds'] / fb['cpu_seconds']:.2f} (target <= 1)")
# Timer report lines: "NAME: N calls U user S sys R real", the name quoted
# or not.
text = open(timers).read() if os.path.exists(timers) else ""
for name in timer_names:
    m = re.search(r'^"?%s"?: \d+ calls ([0-9.]+) user ([0-9.]+) sys' % re.escape(name), text, re.M)
    if m and t1:
        t = float(m.group(1)) + float(m.group(2))
        print(f"timer {name}: {t:.2f} s CPU, {100 * t / t1['cpu_seconds']:.1f}% of the -t 1 run")
    else:
        print(f"timer {name}: not reported")
PY
}
