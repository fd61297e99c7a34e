#!/usr/bin/env bash
# scripts/test.sh and scripts/run.sh leave the number of jobs to the user:
# CTEST_PARALLEL_LEVEL and CMAKE_BUILD_PARALLEL_LEVEL are honoured, and only
# without either do the tests take one job per processor. cmake, ctest, nproc
# and the install script are stubs that log how they were called.
#   parallel-test.sh SCRIPTS_FOLDER
set -euo pipefail
scripts=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/tree/scripts" "$work/tree/build"
cp "$scripts/test.sh" "$scripts/run.sh" "$work/tree/scripts/"
for stub in cmake ctest; do
  printf '#!/bin/sh\necho "%s $*" >> "$LOG"\n' "$stub" > "$work/bin/$stub"
done
printf '#!/bin/sh\necho 99\n' > "$work/bin/nproc"
printf '#!/bin/sh\nexit 0\n' > "$work/tree/scripts/install-deps.sh"
printf '#!/bin/sh\necho "pantrel $*" >> "$LOG"\n' > "$work/tree/build/pantrel"
chmod +x "$work/bin/"* "$work/tree/scripts/"* "$work/tree/build/pantrel"
export PATH="$work/bin:$PATH" LOG="$work/log"

failures=0
# script | environment | the ctest line expected | what the case is
while IFS='|' read -r script env expected what; do
  : > "$LOG"
  env -u CTEST_PARALLEL_LEVEL -u CMAKE_BUILD_PARALLEL_LEVEL $env bash "$work/tree/scripts/$script" /tmp >/dev/null 2>&1 \
    || { echo "FAIL [$what]: $script failed"; failures=$((failures+1)); continue; }
  if grep -E '^cmake --build' "$LOG" | grep -qE -- ' -j|--parallel'; then
    echo "FAIL [$what]: the build's parallelism is forced: $(grep '^cmake --build' "$LOG")"; failures=$((failures+1))
  fi
  got=$(grep -E '^(ctest|pantrel)' "$LOG" || true)
  [ "$got" = "$expected" ] || { echo "FAIL [$what]: expected '$expected', got '$got'"; failures=$((failures+1)); }
done <<'CASES'
test.sh||ctest --output-on-failure -j 99|nothing set: one job per processor
test.sh|CTEST_PARALLEL_LEVEL=3|ctest --output-on-failure|CTEST_PARALLEL_LEVEL is ctest's own
test.sh|CMAKE_BUILD_PARALLEL_LEVEL=5|ctest --output-on-failure -j 5|the build's level
test.sh|CTEST_PARALLEL_LEVEL=3 CMAKE_BUILD_PARALLEL_LEVEL=5|ctest --output-on-failure|ctest's level first
run.sh|CMAKE_BUILD_PARALLEL_LEVEL=5|pantrel /tmp|run.sh builds at the user's level
CASES
[ $failures = 0 ] && echo "all cases passed"
exit $failures
