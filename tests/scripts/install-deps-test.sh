#!/usr/bin/env bash
# scripts/install-deps.sh against a dpkg database given by a stub dpkg-query: which
# states count as installed, and that apt-get is asked to wait for the dpkg lock.
# Usage: install-deps-test.sh path/to/install-deps.sh
set -euo pipefail
script="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

# dpkg-query -W -f=FORMAT PKG: cmake has the states listed in $STUB_DIR/cmake (one line
# per architecture, none: unknown); every other package is "installed". Answers both the
# ${Status} ("install ok <state>") and the ${db:Status-Status} ("<state>") formats.
cat > "$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
pkg="${!#}"
if [ "$pkg" = cmake ]; then states=$(cat "$STUB_DIR/cmake"); else states=installed; fi
[ -n "$states" ] || { echo "dpkg-query: no packages found matching $pkg" >&2; exit 1; }
for s in $states; do
  case "$*" in *db:Status-Status*) printf '%s\n' "$s" ;; *) printf 'install ok %s' "$s" ;; esac
done
STUB
cat > "$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
printf '%s\n' "$*" >> "$STUB_DIR/apt-get.log"
STUB
printf '#!/bin/sh\necho 0\n' > "$work/bin/id"
chmod +x "$work/bin/"*
export STUB_DIR="$work" PATH="$work/bin:$PATH"

failures=0
fail() { echo "FAIL [$states]: $*"; [ -e "$work/apt-get.log" ] && cat "$work/apt-get.log"; failures=$((failures+1)); }
# states of cmake (one per architecture) | apt-get must install it
while IFS='|' read -r states expect; do
  printf '%s\n' $states > "$work/cmake"; rm -f "$work/apt-get.log"
  bash "$script" > "$work/out" 2>&1 || { fail "script failed: $(cat "$work/out")"; continue; }
  if [ "$expect" = no ]; then
    [ ! -e "$work/apt-get.log" ] || fail "apt-get called although everything is installed"
  elif ! grep -qE '^(-o [^ ]+ )*install .* cmake( |$)' "$work/apt-get.log" 2>/dev/null; then
    fail "cmake was not installed"
  elif grep -qvE -- '^-o DPkg::Lock::Timeout=[0-9]+ ' "$work/apt-get.log"; then
    fail "apt-get does not wait for the dpkg lock"
  elif grep -qE 'install .* g\+\+( |$)' "$work/apt-get.log"; then
    fail "an installed package is asked for again"
  fi
done <<'CASES'
installed|no
triggers-pending|no
triggers-awaited|no
config-files installed|no
|yes
config-files|yes
not-installed|yes
unpacked|yes
half-installed|yes
half-configured|yes
CASES
[ $failures = 0 ] && echo "all cases passed"
exit $failures
