#!/usr/bin/env bash
# Builds the toolkit and its tests, then runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=ON -DQM_LTO=OFF -DQM_DEBUG_INFO=OFF
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure
