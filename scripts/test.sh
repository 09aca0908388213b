#!/usr/bin/env bash
# Builds everything (host code under ASan and UBSan) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset test >/dev/null
cmake --build --preset test
exec ctest --preset test "$@"
