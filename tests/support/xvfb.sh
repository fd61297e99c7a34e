# Sourced by the test scripts that run the real program: start_xvfb DIR starts a
# private Xvfb on a free display (the server picks it and writes it to DIR/display),
# waits until it answers, and sets DISPLAY and xvfb (its process id, for the trap).
start_xvfb() {
  local dir=$1 n=""
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" 2>/dev/null & xvfb=$!
  for _ in $(seq 100); do
    n=$(head -n1 "$dir/display" 2>/dev/null || true)
    [ -n "$n" ] && break
    kill -0 "$xvfb" 2>/dev/null || return 1
    sleep 0.1
  done
  [ -n "$n" ] || return 1
  export DISPLAY=":$n"
}
