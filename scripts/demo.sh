#!/usr/bin/env bash
# Builds the program and starts a simulated temperature-humidity logger on COM 1
# and on a TCP port of 127.0.0.1. Stop it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
port_dir="${RAVEXTOOL_PORT_DIR:-$HOME/.config/ravextool/ports}"
exec build/default/sim/ravex-sim --port-dir "$port_dir" --com 1 --tcp-port 5020 --kind th \
  --records 200 "$@"
