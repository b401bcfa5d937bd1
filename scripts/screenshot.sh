#!/usr/bin/env bash
# Starts the simulator and the program on a virtual X display and saves one
# screenshot per logger kind: scripts/screenshot.sh [out-dir]
#   main_window.png   as the program starts (温湿, temperature-humidity panel)
#   kind_single.png   单温 (one-temperature panel)
#   kind_dual.png     双温 (two-temperature panel)
#   kind_gprs.png     GPRS
#   kind_label.png    标签 (label columns and filter)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/screenshots}"
bash scripts/setup.sh x11-apps imagemagick xdotool
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
mkdir -p "$out"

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
export DISPLAY="$display"
export RAVEXTOOL_PORT_DIR="$work/ports"
build/default/sim/ravex-sim --port-dir "$RAVEXTOOL_PORT_DIR" --com 1 --kind th --records 50 \
  >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 50); do
  grep -q ready "$work/sim.out" 2>/dev/null && break
  sleep 0.1
done
build/default/src/app/ravextool &
app_pid=$!
sleep "${RAVEXTOOL_SCREENSHOT_DELAY:-3}"
window=$(xdotool search --sync --onlyvisible --name '配置工具' | head -n1)

shot() {
  xwd -root -silent | convert xwd:- "$out/$1"
  echo "screenshot: $out/$1"
}

# Picks kind number $1 (0 单温 … 4 标签) with the arrow keys in the kind
# selector, which has the focus when the window opens: a closed combo steps
# through its items and takes each as the operator's choice.
current=1
choose_kind() {
  local steps=$(($1 - current)) key=Down
  if ((steps < 0)); then key=Up; steps=$((-steps)); fi
  xdotool windowfocus --sync "$window"
  for ((i = 0; i < steps; i++)); do xdotool key --delay 200 "$key"; done
  sleep 1
  current=$1
}

shot main_window.png
choose_kind 0 && shot kind_single.png
choose_kind 2 && shot kind_dual.png
choose_kind 3 && shot kind_gprs.png
choose_kind 4 && shot kind_label.png
