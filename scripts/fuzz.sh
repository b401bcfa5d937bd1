#!/usr/bin/env bash
# Builds the fuzz configuration and runs every fuzz target side by side for
# SECONDS each (default 600), one log per target under build/fuzz/logs.
# Exit status 1 when any target found something; its crash input is in
# build/fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/logs build/fuzz/artifacts
pids=()
names=()
for target in build/fuzz/fuzz/fuzz_*; do
  [[ -x "$target" && -f "$target" ]] || continue
  name="$(basename "$target")"
  corpus="build/fuzz/fuzz/corpus-$name"
  mkdir -p "$corpus"
  seeds=()
  [[ -d "fuzz/seeds/$name" ]] && seeds=("fuzz/seeds/$name")
  "$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts/$name-" "$corpus" "${seeds[@]}" \
    >"build/fuzz/logs/$name.log" 2>&1 &
  pids+=("$!")
  names+=("$name")
done
status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    result="clean"
  else
    result="FOUND SOMETHING (see build/fuzz/logs/${names[$i]}.log)"
    status=1
  fi
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build/fuzz/logs/${names[$i]}.log" | grep -o '[0-9]*$' || true)"
  cov="$(grep -o 'cov: [0-9]*' "build/fuzz/logs/${names[$i]}.log" | tail -1 || true)"
  printf '%-28s %8ss  %12s runs  %-10s %s\n' "${names[$i]}" "$seconds" "${runs:-?}" "${cov:-}" "$result"
done
exit "$status"
