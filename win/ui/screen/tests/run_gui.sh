#!/usr/bin/env bash
# Runs a command on a display of its own: Xvfb on a free display number
# (-displayfd, 1024x768x24) and IceWM with the preferences beside this file,
# both ended by process id when the command ends.
#
#   run_gui.sh [--no-wm] command [args...]    # --no-wm: the command starts its own window manager
set -u
here=$(cd "$(dirname "$0")" && pwd)
wm=1
if [ "${1:-}" = "--no-wm" ]; then
  wm=0
  export QUILLET_GUI_NO_WM=1
  shift
fi
for arg in "$@"; do
  # Listing the tests needs no display.
  [ "$arg" = "--gtest_list_tests" ] && exec "$@"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-gui-XXXXXX")
xvfb=""
icewm=""
finish() {
  [ -n "$icewm" ] && kill "$icewm" 2>/dev/null && wait "$icewm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

# Xvfb writes the display number it took to the descriptor once it listens.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "run_gui.sh: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
export QUILLET_GUI_WM_PREFERENCES="$here/icewm.preferences"
export ICEWM_PRIVCFG="$work/icewm"
mkdir -p "$ICEWM_PRIVCFG"
if [ "$wm" = 1 ]; then
  icewm -c "$here/icewm.preferences" >"$work/icewm.log" 2>&1 &
  icewm=$!
fi
"$@"
status=$?
exit $status
