#!/usr/bin/env bash
# Builds the release configuration and runs every benchmark; each prints its
# figures with a ratio against its limit (below 1 is within it).
#   bash scripts/bench.sh          the quick set (downloads of 1000 records)
#   bash scripts/bench.sh --long   also the 32767-record downloads (about 6 min each)
# Other arguments go to the Google Benchmark programs (e.g. --benchmark_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
long=0
if [[ "${1:-}" == "--long" ]]; then
  long=1
  shift
fi
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
for b in build/default/bench/*_bench; do
  case "$(basename "$b")" in
    startup_bench)
      "$b"
      ;;
    series_memory_bench)
      "$b"
      "$b" --engine postgres
      ;;
    download_bench)
      "$b" "$@"
      if [[ "$long" == 1 ]]; then
        "$b" --benchmark_filter='BM_Download/.*/32767'
      fi
      ;;
    *)
      "$b" "$@"
      ;;
  esac
done
