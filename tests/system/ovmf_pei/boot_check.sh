#!/usr/bin/env bash
# Builds an OVMF image with BoardPei and BoardPeiCheck in its PEI volume,
# checks it with UEFIExtract, boots it in QEMU and reads what BoardPeiCheck
# reports on the debug console. Passes when every expected check line and
# the pass line appear, no check failed, and the boot goes on to the boot
# manager.
#
#   boot_check.sh --mode InPlaceBeforeMemory|CopiedAfterMemory --ffs-tool PATH
#                 --images DIR --guests DIR --check-guid GUID --work DIR
#
# Exit status 77 (skip) only when qemu, OVMF or UEFIExtract is missing.
set -euo pipefail

mode= tool= images= guests= guid= work=
while (($#)); do
  case $1 in
    --mode) mode=$2 ;;
    --ffs-tool) tool=$2 ;;
    --images) images=$2 ;;
    --guests) guests=$2 ;;
    --check-guid) guid=$2 ;;
    --work) work=$2 ;;
    *) echo "boot_check: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

ovmf_code=/usr/share/OVMF/OVMF_CODE_4M.fd
ovmf_vars=/usr/share/OVMF/OVMF_VARS_4M.fd
for need in qemu-system-x86_64 UEFIExtract; do
  command -v "$need" >/dev/null || { echo "boot_check: skipped, $need is not installed"; exit 77; }
done
for need in "$ovmf_code" "$ovmf_vars"; do
  [[ -f $need ]] || { echo "boot_check: skipped, $need is not installed"; exit 77; }
done

fail() { echo "boot_check: FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cd "$work"

# BoardPeiCheck runs right before BoardPei: both from the a-priori list
# (in place, before memory), or both in volume order (after memory).
"$tool" peim "$guests/BoardPeiCheck.te" --guid "$guid" -o BoardPeiCheck.ffs
case $mode in
  InPlaceBeforeMemory)
    apriori=(--apriori BoardPeiCheck.ffs --apriori "$images/BoardPei.ffs")
    ran="BoardPeiCheck: BoardPei ran in place, before memory" ;;
  CopiedAfterMemory)
    apriori=()
    ran="BoardPeiCheck: BoardPei ran from a relocated copy, after memory" ;;
  *) fail "unknown mode $mode" ;;
esac
"$tool" insert "$ovmf_code" BoardPeiCheck.ffs "$images/BoardPei.ffs" "${apriori[@]}" -o ovmf_code.fd

# An independent reader must find the image sound and both modules in it.
UEFIExtract ovmf_code.fd report >uefiextract.txt 2>&1 || true
if grep -qi invalid uefiextract.txt ovmf_code.fd.report.txt; then
  fail "UEFIExtract reports faults: $(grep -hi invalid uefiextract.txt ovmf_code.fd.report.txt | head -3)"
fi
for name in "| BoardPei$" "| BoardPeiCheck$"; do
  grep -q "$name" ovmf_code.fd.report.txt || fail "UEFIExtract does not find '$name'"
done

cp "$ovmf_vars" ovmf_vars.fd
: >debug.log
: >serial.log
qemu-system-x86_64 -machine q35 -m 256 -nic none -display none -no-reboot \
  -drive if=pflash,format=raw,unit=0,readonly=on,file=ovmf_code.fd \
  -drive if=pflash,format=raw,unit=1,file=ovmf_vars.fd \
  -debugcon file:debug.log -global isa-debugcon.iobase=0x402 \
  -serial file:serial.log &
qemu=$!
trap 'kill "$qemu" 2>/dev/null || true' EXIT

# Wait for the verdict and for the boot manager, at most five minutes; the
# bound only stops a hung boot.
for ((i = 0; i < 600; i++)); do
  if grep -q '^BoardPeiCheck: \(PASS\|FAIL\)' debug.log && grep -aq 'BdsDxe: ' serial.log; then break; fi
  kill -0 "$qemu" 2>/dev/null || break
  sleep 0.5
done
kill "$qemu" 2>/dev/null || true
wait "$qemu" 2>/dev/null || true
trap - EXIT

echo "---- debug console ----"
cat debug.log

expected=(
  "BoardPeiCheck: started"
  "BoardPeiCheck: settings interface installed in place of the platform's"
  "BoardPeiCheck: BoardHookPpi installed"
  "BoardPeiCheck: LocatePpi BoardHookPpi status 0x00000000: ok"
  "BoardPeiCheck: platform's settings interface given back"
)
words=(00010104 00010104 00010104 00010104 00010304 01010004 00010104
       00010104 00010104 00010104 01030002 00030507 00030507 00010104)
for i in "${!words[@]}"; do
  expected+=("BoardPeiCheck: setting $((125 + i)) word 0x${words[$i]}: ok")
done
expected+=(
  "BoardPeiCheck: settings calls 14: ok"
  "BoardPeiCheck: slot 3 record 0e 1b 01 01 flag 01 status 0x00000000: ok"
  "BoardPeiCheck: slot 0 FALSE: ok"
  "BoardPeiCheck: slot 4 TRUE: ok"
  "BoardPeiCheck: slots 1 2 5 6 7 8 9 null: ok"
  "BoardPeiCheck: descriptor flags 0x80000010: ok"
  "BoardPeiCheck: descriptor GUID in BoardPei's image: ok"
  "BoardPeiCheck: descriptor PPI is BoardPei's table: ok"
  "BoardPeiCheck: descriptor itself outside the image: ok"
  "$ran"
  "BoardPeiCheck: PASS"
)
for line in "${expected[@]}"; do
  grep -qxF "$line" debug.log || fail "missing line: $line"
done
grep -qx 'BoardPeiCheck: TE image base 0x[0-9a-f]\{8\} fits its place in the volume: ok' debug.log ||
  fail "missing line: TE image base ... fits its place in the volume: ok"
if grep -q 'FAIL' debug.log; then fail "a check failed: $(grep FAIL debug.log | head -3)"; fi
grep -aq 'BdsDxe: ' serial.log || fail "the boot did not reach the boot manager (no BdsDxe line on the serial console)"
echo "boot_check: $mode passed; the boot reached the boot manager: $(grep -ao 'BdsDxe: [^\r]*' serial.log | head -1)"
