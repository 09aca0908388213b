#!/usr/bin/env bash
# Builds what booting needs (the two images, the tools their build uses and
# boardemu) and boots both images on the default emulated board. Arguments
# go to `boardemu boot` (--board FILE, --trace, --json, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target boardemu
exec build/default/emu/cli/boardemu boot "$@"
