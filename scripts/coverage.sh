#!/usr/bin/env bash
# Source-line coverage of the shipped images: runs every test of the test
# build (the firmware suites, the fault sweeps and the bounded fuzz runs
# among them) with BOARDFW_COVERAGE set, so that each process that runs the
# firmware leaves the blocks it ran in build/coverage/blocks; merges them
# through the debug companions into build/coverage/firmware.info, renders
# build/coverage/html/index.html with genhtml, and prints lines and
# functions hit per file. Arguments go to ctest (e.g. -L fixup for one folder).
# The exit status is ctest's: coverage of a failing suite is still written.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset test >/dev/null
cmake --build --preset test

out=build/coverage
rm -rf "$out"
mkdir -p "$out/blocks"
status=0
BOARDFW_COVERAGE="$PWD/$out/blocks" ctest --preset test --progress "$@" >"$out/ctest.log" || status=$?
grep -E '% tests passed|\((Failed|Timeout|Not Run)\)' "$out/ctest.log" || true

build/test/emu/cli/boardemu coverage "$out/blocks" --images build/test/images --output "$out/firmware.info"
genhtml --quiet --title "BoardPei and BoardDxe" --output-directory "$out/html" "$out/firmware.info"
lcov --quiet --list "$out/firmware.info"
echo "coverage: $out/firmware.info, $out/html/index.html"
exit "$status"
