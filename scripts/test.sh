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
# Where python3 is a version manager's shim (seconds per start on a busy
# machine), the test build links the interpreter it picks into this folder:
# every test, and all it starts, runs that interpreter directly.
if [ -e build/tests/python3_itself/python3 ]; then
  export PATH="$PWD/build/tests/python3_itself:$PATH"
fi
status=0
ctest --test-dir build -j "$jobs" --output-on-failure --output-junit "$PWD/build/ctest-results.xml" || status=$?
# The five slowest tests and the totals, so a slow addition shows at once.
python3 scripts/test_times.py build/ctest-results.xml --build-seconds $((built - start)) \
  --test-seconds $((SECONDS - built)) || true
exit "$status"
