#!/usr/bin/env bash
# Builds Pantrel with its tests and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPANTREL_TESTS=ON >/dev/null
cmake --build build
cd build
ctest --output-on-failure -j "$(nproc)"
