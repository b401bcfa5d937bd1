#!/usr/bin/env bash
# Starts the simulator and the program on a virtual X display and saves one
# screenshot per logger kind: scripts/screenshot.sh [--readme] [out-dir]
#   main_window.png   as the program starts (温湿, temperature-humidity panel)
#   kind_single.png   单温 (one-temperature panel)
#   kind_dual.png     双温 (two-temperature panel)
#   kind_gprs.png     GPRS
#   kind_label.png    标签 (label columns and filter)
#   download_progress.png  a label history coming in at 9600 baud
#   history_label.png      the downloaded label history in the list
#   gprs_read.png          the GPRS panel after 读  取
#   label_dialog.png       the label dialog (高级配置) with its three tables read
#   history_chart.png      the chart (曲线) of that label history
#   window.png             the main window alone, as it starts
# With --readme, window.png also becomes docs/main_window.png, the README's picture.
set -euo pipefail
cd "$(dirname "$0")/.."
readme=0
if [[ "${1:-}" == "--readme" ]]; then
  readme=1
  shift
fi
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

# Without a compositing window manager the root image leaves the program's
# second windows black: each visible window other than the main one is taken
# from its own contents and laid over the root image where it sits.
shot_with_windows() {
  shot "$1"
  local id
  for id in $(xdotool search --onlyvisible --name ''); do
    [[ "$id" == "$window" ]] && continue
    eval "$(xdotool getwindowgeometry --shell "$id")"
    ((WIDTH < 1000)) || continue
    xwd -id "$id" -silent | convert xwd:- "$work/win.png"
    composite -geometry "+$X+$Y" "$work/win.png" "$out/$1" "$out/$1"
  done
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
xwd -id "$window" -silent | convert xwd:- "$out/window.png"
echo "screenshot: $out/window.png"
if ((readme)); then
  cp "$out/window.png" docs/main_window.png
  echo "screenshot: docs/main_window.png"
fi
choose_kind 0 && shot kind_single.png
choose_kind 2 && shot kind_dual.png
choose_kind 3 && shot kind_gprs.png
choose_kind 4 && shot kind_label.png

# A label network's history: the simulator again as a label logger, paced at
# the line rate, and a press of 下载数据 (button centre: units 336,165 = 2 px each).
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
: >"$work/sim.out"
build/default/sim/ravex-sim --port-dir "$RAVEXTOOL_PORT_DIR" --com 1 --kind label --labels 3 \
  --blocks 300 >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 50); do
  grep -q ready "$work/sim.out" 2>/dev/null && break
  sleep 0.1
done
xdotool mousemove --window "$window" 672 330 click 1
sleep 4 && shot_with_windows download_progress.png
sleep 8
xdotool key Return  # closes the 通信成功 box
sleep 1 && shot history_label.png

# The GPRS panel's 读  取 (panel at 7,247 px; button centre at units 53,171),
# then 高级配置 (units 177,171) and the three tables of the label dialog.
xdotool mousemove --window "$window" 113 589 click 1
sleep 2
xdotool key Return  # closes the 数据读取成功 box
sleep 1 && shot gprs_read.png
xdotool mousemove --window "$window" 361 589 click 1
label_window=$(xdotool search --sync --onlyvisible --name '标签参数配置' | head -n1)
sleep 1
# 读 取 of the count (units 128,14), then of each table (units 37/155/273,274).
for point in "256 28" "74 548" "310 548" "546 548"; do
  # shellcheck disable=SC2086
  xdotool mousemove --window "$label_window" $point click 1
  sleep 2
done
shot_with_windows label_dialog.png

# The chart of the label history in the list (曲线: units 438,154), the label
# dialog put away first.
# A real key press (XTEST) on the focused dialog: a key sent to a window with
# XSendEvent reaches whatever window Qt has the keyboard focus in.
xdotool windowfocus --sync "$label_window"
xdotool key Escape
sleep 1
xdotool mousemove --window "$window" 876 308 click 1
xdotool search --sync --onlyvisible --name '历史曲线' >/dev/null
sleep 2
shot_with_windows history_chart.png
