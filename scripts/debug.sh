#!/usr/bin/env bash
# debug.sh [pei|dxe] [--board FILE] [-- GDB-ARGS...]
#
# Debugs one phase of the firmware (default: dxe) with gdb on the emulated
# board: builds what is missing (the default preset), starts
# `boardemu boot --gdb` on a free port of the loopback address, which stops
# before the first instruction of the phase's entry point, and starts gdb
# with the phase's debug companion (BoardDxe.debug or BoardPei.debug) at the
# address where the emulator loaded the image, connected. Arguments after
# `--` go to gdb, e.g. for a run without a terminal:
#
#   scripts/debug.sh dxe -- -batch -ex 'break ReadPadInput' -ex continue -ex bt
#
# The boot's report follows gdb's output once the boot ends (after `detach`,
# `continue` to the end, or quitting gdb); `kill` ends it without one.
# BOARDFW_BUILD_DIR names another build tree to take boardemu and the
# images from (nothing is built then). Exit status: gdb's.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: debug.sh [pei|dxe] [--board FILE] [-- GDB-ARGS...]"

phase=dxe
boot_args=()
gdb_args=()
while (($# > 0)); do
  case $1 in
    pei | dxe) phase=$1 ;;
    --board)
      (($# >= 2)) || { echo "debug: --board needs a file ($usage)" >&2; exit 2; }
      boot_args+=(--board "$2")
      shift
      ;;
    --)
      shift
      gdb_args=("$@")
      break
      ;;
    -h | --help) echo "$usage"; exit 0 ;;
    *) echo "debug: unknown argument '$1' ($usage)" >&2; exit 2 ;;
  esac
  shift
done

if [[ -n ${BOARDFW_BUILD_DIR:-} ]]; then
  build=$BOARDFW_BUILD_DIR
else
  build=$repo/build/default
  if [[ ! -x $build/emu/cli/boardemu || ! -f $build/images/BoardDxe.debug || ! -f $build/images/BoardPei.debug ]]; then
    echo "debug: building the default preset" >&2
    "$repo/scripts/deps.sh"
    (cd "$repo" && cmake --preset default >/dev/null && cmake --build --preset default --target boardemu >/dev/null)
  fi
fi
boardemu=$build/emu/cli/boardemu
[[ -x $boardemu ]] || { echo "debug: $boardemu is not built" >&2; exit 1; }
command -v gdb >/dev/null || { echo "debug: gdb is not installed (scripts/deps.sh installs it)" >&2; exit 1; }

work=$(mktemp -d)
emu_pid=""
cleanup() {
  if [[ -n $emu_pid ]] && kill -0 "$emu_pid" 2>/dev/null; then kill "$emu_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$boardemu" boot --images "$build/images" --gdb 0 --gdb-phase "$phase" "${boot_args[@]}" \
  >"$work/report" 2>"$work/log" &
emu_pid=$!

# boardemu names the port and the symbol file once the phase waits for gdb.
announcement=""
for _ in $(seq 600); do
  announcement=$(grep -m1 'boardemu: gdb: ' "$work/log" || true)
  [[ -n $announcement ]] && break
  if ! kill -0 "$emu_pid" 2>/dev/null; then
    cat "$work/log" >&2
    echo "debug: boardemu ended before the $phase phase waited for gdb" >&2
    exit 1
  fi
  sleep 0.1
done
[[ -n $announcement ]] || { echo "debug: boardemu did not wait for gdb" >&2; exit 1; }
echo "$announcement" >&2
port=$(sed -n 's/.* for gdb on 127\.0\.0\.1:\([0-9]*\);.*/\1/p' <<<"$announcement")
symbols=$(sed -n 's/.*; symbols: \(symbol-file .*\)$/\1/p' <<<"$announcement")
[[ -n $port ]] || { echo "debug: no port in: $announcement" >&2; exit 1; }
[[ -n $symbols ]] || { echo "debug: no debug companion: $announcement" >&2; exit 1; }

status=0
gdb -q -ex "$symbols" -ex "directory $repo" -ex "target remote 127.0.0.1:$port" "${gdb_args[@]}" || status=$?

wait "$emu_pid" 2>/dev/null || true
emu_pid=""
cat "$work/report"
grep -v 'boardemu: gdb: ' "$work/log" >&2 || true
exit "$status"
