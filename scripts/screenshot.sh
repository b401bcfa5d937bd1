#!/usr/bin/env bash
# Starts the simulator and the program on a virtual X display and saves a
# screenshot of the screen: scripts/screenshot.sh [out.png]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/screenshots/main_window.png}"
bash scripts/setup.sh x11-apps imagemagick
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
mkdir -p "$(dirname "$out")"

work=$(mktemp -d)
display=":$((90 + RANDOM % 100))"
cleanup() {
  kill "${app_pid:-}" "${sim_pid:-}" "${xvfb_pid:-}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export RAVEXTOOL_PORT_DIR="$work/ports"
build/default/sim/ravex-sim --port-dir "$RAVEXTOOL_PORT_DIR" --com 1 --kind th --records 50 \
  >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 50); do
  grep -q ready "$work/sim.out" 2>/dev/null && break
  sleep 0.1
done
DISPLAY="$display" build/default/src/app/ravextool &
app_pid=$!
sleep "${RAVEXTOOL_SCREENSHOT_DELAY:-3}"
DISPLAY="$display" xwd -root -silent | convert xwd:- "$out"
echo "screenshot: $out"
