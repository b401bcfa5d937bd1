#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer test build and runs every test,
# builds the demo's configuration with the benchmarks, then gives each fuzz
# target a short run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset test >/dev/null
cmake --build --preset test
ctest --preset test "$@"
# The demo's build (with the benchmarks) must keep building too.
cmake --preset default >/dev/null
cmake --build --preset default
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz
