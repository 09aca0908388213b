#!/usr/bin/env bash
# Boots Debian's OVMF in QEMU (q35, TCG, headless, no network) from a FAT
# directory holding the test application as EFI/BOOT/BOOTX64.EFI and
# BoardDxe.efi beside it, then judges the run by QEMU's exit status and the
# application's check lines on the debug console.
#
#   run-ovmf.sh --app APP.efi --driver BoardDxe.efi --work DIR --expect FILE
#               [--riser] [--platform-port-locator] [--also-pass NAME]...
#               [--expect-info TEXT]... [--timeout SECONDS]
#
# FILE lists one check name a line that must print "PASS name". --riser adds
# an ivshmem device whose RAM the application places under the riser pads.
# --platform-port-locator makes the application answer the driver with the
# board's own port locator instead of the interface that OVMF already holds
# under the same GUID (a marker file on the volume tells it so).
# Exit status: 0 passed, 1 failed, 77 skipped (QEMU or OVMF not installed).
# Overrides: BOARDFW_QEMU, BOARDFW_OVMF_CODE, BOARDFW_OVMF_VARS.
set -uo pipefail

app= driver= work= expect= riser=0 platform_locator=0 timeout_s=120
also_pass=() expect_info=()
while (($#)); do
  case "$1" in
    --app) app=$2; shift 2 ;;
    --driver) driver=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --expect) expect=$2; shift 2 ;;
    --riser) riser=1; shift ;;
    --platform-port-locator) platform_locator=1; shift ;;
    --also-pass) also_pass+=("$2"); shift 2 ;;
    --expect-info) expect_info+=("$2"); shift 2 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    *) echo "run-ovmf: unknown argument '$1'" >&2; exit 1 ;;
  esac
done
for v in app driver work expect; do
  [[ -n ${!v} ]] || { echo "run-ovmf: --$v is required" >&2; exit 1; }
done

qemu=${BOARDFW_QEMU:-qemu-system-x86_64}
code=${BOARDFW_OVMF_CODE:-/usr/share/OVMF/OVMF_CODE_4M.fd}
vars=${BOARDFW_OVMF_VARS:-/usr/share/OVMF/OVMF_VARS_4M.fd}
if ! command -v "$qemu" >/dev/null 2>&1; then
  echo "SKIP: $qemu is not installed (Debian package qemu-system-x86)"
  exit 77
fi
for f in "$code" "$vars"; do
  if [[ ! -f $f ]]; then
    echo "SKIP: $f is missing (Debian package ovmf)"
    exit 77
  fi
done
for f in "$app" "$driver"; do
  if [[ ! -f $f ]]; then
    echo "FAIL: $f is missing; build the 'firmware' target first"
    exit 1
  fi
done

rm -rf "$work"
mkdir -p "$work/esp/EFI/BOOT"
cp "$app" "$work/esp/EFI/BOOT/BOOTX64.EFI"
cp "$driver" "$work/esp/EFI/BOOT/BoardDxe.efi"
cp "$vars" "$work/vars.fd"
if ((platform_locator)); then : >"$work/esp/EFI/BOOT/platform-port-locator"; fi
log=$work/debugcon.log

machine=(
  -machine q35,accel=tcg -m 256 -smp 1
  -nodefaults -nic none -display none -vga none -no-reboot
  -drive "if=pflash,format=raw,unit=0,readonly=on,file=$code"
  -drive "if=pflash,format=raw,unit=1,file=$work/vars.fd"
  -drive "if=none,id=esp,format=raw,file=fat:rw:$work/esp"
  -device ide-hd,drive=esp,bus=ide.0,bootindex=1
  # Two bridges for the port locator: one with a controller that is no
  # I210 below it (an e1000e without option ROM or network), one empty.
  -device pcie-root-port,id=rp1,bus=pcie.0,chassis=1,addr=0x2
  -device e1000e,bus=rp1,romfile=
  -device pcie-root-port,id=rp2,bus=pcie.0,chassis=2,addr=0x3
  -debugcon "file:$log" -global isa-debugcon.iobase=0x402
  -serial "file:$work/serial.log"
  -device isa-debug-exit,iobase=0xf4,iosize=0x04
)
if ((riser)); then
  machine+=(-object memory-backend-ram,id=riserpads,size=1M -device ivshmem-plain,memdev=riserpads,bus=pcie.0,addr=0x4)
fi

timeout --kill-after=5 "$timeout_s" "$qemu" "${machine[@]}" >"$work/qemu.log" 2>&1
rc=$?

# The application's own lines; the firmware writes nothing to this port.
grep -E '^(PASS|FAIL|INFO|DONE) ' "$log" 2>/dev/null
failed=0
case $rc in
  65) ;;
  67) echo "FAIL: the application reported failed checks"; failed=1 ;;
  124 | 137) echo "FAIL: QEMU did not finish within ${timeout_s}s"; failed=1 ;;
  *) echo "FAIL: QEMU exited with status $rc (65 means passed)"; failed=1 ;;
esac
mapfile -t names < <(grep -v '^#' "$expect" | grep .)
names+=("${also_pass[@]}")
for name in "${names[@]}"; do
  grep -qxF "PASS $name" "$log" 2>/dev/null || { echo "FAIL: no 'PASS $name' line"; failed=1; }
done
for text in "${expect_info[@]}"; do
  grep -E '^INFO ' "$log" 2>/dev/null | grep -qF "$text" || { echo "FAIL: no INFO line with '$text'"; failed=1; }
done
if grep -q '^FAIL ' "$log" 2>/dev/null; then failed=1; fi
# The table dump must decode: it is the source of data/qemu-q35-smbios.bin.
if ! bash "$(dirname "$0")/extract-smbios.sh" "$log" "$work/qemu-q35-smbios.bin" >/dev/null; then
  echo "FAIL: the SMBIOS dump on the debug console does not decode"
  failed=1
fi
grep -qE '^DONE passed=[0-9]+ failed=0$' "$log" 2>/dev/null || failed=1

if ((failed)); then
  echo "--- QEMU output ($work/qemu.log)"; tail -n 20 "$work/qemu.log"
  echo "--- firmware serial console ($work/serial.log)"; tail -c 2000 "$work/serial.log" 2>/dev/null | tr -d '\033' | tail -n 20
  exit 1
fi
echo "PASSED: BoardDxe.efi on OVMF ($(grep -c '^PASS ' "$log") checks)"
exit 0
