#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages). As root it
# installs whatever is missing with apt-get; otherwise it names the missing
# packages and fails.
set -euo pipefail

packages=(
  clang lld llvm cmake ninja-build pkg-config clang-format
  libunicorn-dev libcapstone-dev
  libgtest-dev libgmock-dev
  libtomlplusplus-dev libcli11-dev libfmt-dev nlohmann-json3-dev
  libclang-rt-14-dev
  ovmf qemu-system-x86 uefitool-cli liblzma-dev
  dmidecode gdb
  llvm-14-dev lcov
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "deps: missing packages: ${missing[*]} (install them with: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi
echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
