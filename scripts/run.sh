#!/usr/bin/env bash
# Builds Pantrel and starts it: scripts/run.sh [folders...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPANTREL_TESTS=OFF >/dev/null
cmake --build build --target pantrel
exec build/pantrel "$@"
