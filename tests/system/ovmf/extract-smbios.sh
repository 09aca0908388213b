#!/usr/bin/env bash
# Turns the SMBIOS dump that the OVMF test application writes to the debug
# console back into the raw structure table, in the format of
# /sys/firmware/dmi/tables/DMI (the structures, End-of-Table included, one
# after the other).
#
#   extract-smbios.sh DEBUGCON.LOG OUT.bin
#
# The dump lines are "SMBIOS-DUMP <offset> <hex>", closed by
# "SMBIOS-DUMP-END length=<bytes> fnv=<FNV-1a>"; both are checked.
set -euo pipefail
(($# == 2)) || { echo "usage: extract-smbios.sh DEBUGCON.LOG OUT.bin" >&2; exit 2; }
log=$1 out=$2

hex= expected_len= expected_fnv=
while read -r tag offset rest; do
  case $tag in
    SMBIOS-DUMP)
      if (( offset != ${#hex} / 2 )); then
        echo "extract-smbios: dump line at offset $offset, expected $(( ${#hex} / 2 ))" >&2
        exit 1
      fi
      hex+=$rest ;;
    SMBIOS-DUMP-END)
      expected_len=${offset#length=}
      expected_fnv=${rest#fnv=} ;;
  esac
done < <(grep -aE '^SMBIOS-DUMP(-END)? ' "$log")

if [[ -z $expected_len ]]; then
  echo "extract-smbios: no complete SMBIOS dump in $log" >&2
  exit 1
fi
if (( ${#hex} / 2 != expected_len )); then
  echo "extract-smbios: $(( ${#hex} / 2 )) bytes dumped, the dump declares $expected_len" >&2
  exit 1
fi

fnv=$((0x811C9DC5)) escaped=
for ((i = 0; i < ${#hex}; i += 2)); do
  byte=$((16#${hex:i:2}))
  fnv=$(( ((fnv ^ byte) * 16777619) & 0xFFFFFFFF ))
  escaped+="\\x${hex:i:2}"
done
if (( fnv != expected_fnv )); then
  printf 'extract-smbios: fingerprint 0x%08X, the dump declares %s\n' "$fnv" "$expected_fnv" >&2
  exit 1
fi
printf '%b' "$escaped" >"$out"
echo "extract-smbios: $expected_len bytes written to $out"
