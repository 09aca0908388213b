#!/usr/bin/env bash
# Builds a Release tree of its own (build/bench) and runs the benchmark:
# image sizes, the cost of every firmware path in the emulator, the growth
# of the fix-up with the SMBIOS table and boot times, each beside its
# prescribed value or target. Prints tables; writes build/bench.json.
# Arguments go to boardfw-bench (e.g. --runs 100, --records 10 100).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build build/bench --target bench
exec build/bench/bench/boardfw-bench --json build/bench.json "$@"
