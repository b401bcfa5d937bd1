#!/usr/bin/env bash
# Builds the program, starts a simulated temperature-humidity logger with some
# stored history on COM 1 and on a TCP port of 127.0.0.1, then the program.
# Closing the program stops the simulator. The demo's archive, settings and
# state are its own (under ~/.cache/ravextool-demo), not the user's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
# Only what the demo starts: the tests and benchmarks would take minutes more.
cmake --build --preset default --target ravextool ravex-sim
export RAVEXTOOL_PORT_DIR="${RAVEXTOOL_PORT_DIR:-$HOME/.config/ravextool/ports}"
# A download from the simulator is no record of real goods: the demo keeps its
# own archive, settings and state, away from the user's (and from a site's
# archive the settings may name). Where the caller set one of these, it stays.
demo_home="${XDG_CACHE_HOME:-$HOME/.cache}/ravextool-demo"
export XDG_DATA_HOME="${XDG_DATA_HOME:-$demo_home/data}"
export XDG_CONFIG_HOME="${XDG_CONFIG_HOME:-$demo_home/config}"
export XDG_STATE_HOME="${XDG_STATE_HOME:-$demo_home/state}"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME"
ready=$(mktemp)
build/default/sim/ravex-sim --port-dir "$RAVEXTOOL_PORT_DIR" --com 1 --kind th --records 200 \
  "$@" >"$ready" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; rm -f "$ready"' EXIT
for _ in $(seq 100); do
  grep -q ready "$ready" && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "the simulator did not start" >&2; exit 1; }
  sleep 0.1
done
cat "$ready"
echo "COM 1 is the simulated logger; for IP choose 127.0.0.1 and the tcp port above."
echo "The demo's archive and settings: $XDG_DATA_HOME/ravextool and $XDG_CONFIG_HOME (not yours;"
echo "set XDG_DATA_HOME/XDG_CONFIG_HOME/XDG_STATE_HOME to choose others)."
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "no display: the simulator runs until Ctrl-C" >&2
  wait "$sim_pid"
else
  build/default/src/app/ravextool
fi
