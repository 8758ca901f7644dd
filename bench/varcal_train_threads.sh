#!/usr/bin/env bash
# VarCal's training at -t 1 and -t 8 on a generated call set of 1 M SNP
# sites (six annotations, 900,000 good sites in a training resource and
# 100,000 bad ones; 8 good and 2 bad components): the wall times of the
# "vqsr::trainGoodModel", "vqsr::trainBadModel" and "VBEM::evaluateData"
# timers, their 1 -> 8 speed-ups (target at least 5) and the peak resident
# memory (target under 1 GB); beside them scikit-learn's
# BayesianGaussianMixture with the same priors, 8 components and the same
# iteration cap fitted to the good sites' normalised vectors (target: our
# good-model timer at 8 threads below the peer's fit).
#   bench/varcal_train_threads.sh [build-dir] [data-dir] [good-sites] [bad-sites]
# The data are made once per parameters by scripts/synth_varcal_separation.py
# and cached in data-dir; QM_BENCH_THREADS sets the thread counts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
qm_varcal_bench_args "$@"
qm_need samtools bgzip tabix
/usr/bin/python3 -c "import sklearn" 2>/dev/null || { echo "python3-sklearn not installed" >&2; exit 1; }

qm_varcal_train_data "$data" "$good" "$bad"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

load() { cut -d' ' -f1-3 /proc/loadavg; }
# The real seconds of one timer in the run's log.
timer() { awk -v n="$1:" '$1 == n { print $(NF-1) }' "$work/log"; }

declare -A secs
printf '%-8s %12s %12s %12s %9s  %s\n' threads trainGood trainBad evaluateData peak-MB load
for t in "${threads[@]}"; do
  read -r _ mb < <(qm_timed "$work" "'$driver' -t $t -r '$data/ref.fa' --algo VarCal --vcf '$data/calls.vcf.gz' \
    --resource '$data/truth.vcf.gz' --resource_param truth,training=true,truth=true,prior=15 \
    --annotation QD --annotation FS --annotation SOR --annotation MQ --annotation ReadPosRankSum \
    --annotation MQRankSum --max_gaussians 8 --max_neg_gaussians 2 --tranches_file '$work/t.txt' '$work/out.vcf'")
  g=$(timer vqsr::trainGoodModel) b=$(timer vqsr::trainBadModel) e=$(timer VBEM::evaluateData)
  secs[$t]="$g $b $e"
  printf '%-8s %12s %12s %12s %9s  %s\n' "$t" "$g" "$b" "$e" "$mb" "$(load)"
done

first=${threads[0]} last=${threads[-1]}
python3 - "${secs[$first]}" "${secs[$last]}" "$first" "$last" <<'PY'
import sys
a, b = [list(map(float, s.split())) for s in sys.argv[1:3]]
names = ["trainGoodModel", "trainBadModel", "evaluateData"]
print(f"speed-up {sys.argv[3]} -> {sys.argv[4]} threads (target >= 5): " +
      ", ".join(f"{n} {x / y:.2f}" for n, x, y in zip(names, a, b)))
PY

cat > "$work/peer.py" <<'PY'
import os, sys, time
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np
from sklearn.mixture import BayesianGaussianMixture
x = np.loadtxt(sys.argv[1], ndmin=2)
d = x.shape[1]
t = time.time()
BayesianGaussianMixture(n_components=8, weight_concentration_prior_type="dirichlet_distribution",
                        weight_concentration_prior=0.001, mean_precision_prior=1.0, mean_prior=np.zeros(d),
                        degrees_of_freedom_prior=20, covariance_prior=np.eye(d) / 200.0, max_iter=150,
                        random_state=1).fit(x)
print(f"{time.time() - t:.2f}")
PY
peer=$(/usr/bin/python3 "$work/peer.py" "$data/good.txt" 2>/dev/null)
ours=$(cut -d' ' -f1 <<< "${secs[$last]}")
echo "good-model fit: ours ${ours}s at $last threads, scikit-learn ${peer}s (one BLAS thread); peer/ours" \
  "$(python3 -c "print(f'{$peer / $ours:.2f}')") (target > 1); load $(load)"
