#!/usr/bin/env bash
# Builds Pantrel with its tests and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPANTREL_TESTS=ON >/dev/null
# The build takes CMAKE_BUILD_PARALLEL_LEVEL when set (else the build tool's own
# default); ctest takes CTEST_PARALLEL_LEVEL, else the build's level, else one job
# per processor.
cmake --build build
cd build
if [ -n "${CTEST_PARALLEL_LEVEL:-}" ]; then
  ctest --output-on-failure
else
  ctest --output-on-failure -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
fi
