#!/usr/bin/env bash
# Builds the driver and runs it on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target driver -j "$(nproc)"
./build/src/driver --version
