#!/usr/bin/env bash
# Builds the toolkit and its tests, then runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Paths below the checkout are hashed relative to it, so a fresh clone in
# another folder still finds the objects an earlier build left in the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
start=$SECONDS
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=ON -DQM_LTO=OFF -DQM_DEBUG_INFO=OFF
cmake --build build -j "$jobs"
built=$SECONDS
# Where python3 is a version manager's shim (a script that picks the
# interpreter anew at every start: seconds each on a busy machine), the tests,
# which start python3 hundreds of times, run the interpreter it picks directly.
real_python=$(python3 -c 'import sys; print(sys.executable)')
if [ -x "$real_python" ] && [ "$(command -v python3)" != "$real_python" ]; then
  mkdir -p build/python_direct
  ln -sfn "$real_python" build/python_direct/python3
  export PATH="$PWD/build/python_direct:$PATH"
fi
status=0
ctest --test-dir build -j "$jobs" --output-on-failure --output-junit "$PWD/build/ctest-results.xml" || status=$?
# The five slowest tests and the totals, so a slow addition shows at once.
python3 scripts/test_times.py build/ctest-results.xml --build-seconds $((built - start)) \
  --test-seconds $((SECONDS - built)) || true
exit "$status"
