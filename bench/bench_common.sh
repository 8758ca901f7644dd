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
