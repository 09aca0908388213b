#!/usr/bin/env bash
# Builds everything and boots both images on the default emulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
exec build/default/emu/boardemu boot --board boards/default.toml "$@"
