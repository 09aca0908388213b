#!/usr/bin/env bash
# Formats the tree's C and C++ sources with .clang-format, or with --check
# changes nothing and fails listing the files that are not formatted.
#   scripts/format.sh [--check] [FILE...]     (default: every tracked source)
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
if [[ "${1:-}" == "--check" ]]; then
  check=true
  shift
fi
if [[ "${1:-}" == -* ]]; then
  echo "format.sh: unknown option '$1' (usage: scripts/format.sh [--check] [FILE...])" >&2
  exit 2
fi
if ! command -v clang-format >/dev/null; then
  echo "format.sh: clang-format is not installed (scripts/deps.sh installs it)" >&2
  exit 1
fi

if [[ $# -gt 0 ]]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
fi

if ! $check; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi

unformatted=()
for f in "${files[@]}"; do
  if ! clang-format --style=file "$f" | cmp -s - "$f"; then
    unformatted+=("$f")
  fi
done
if [[ ${#unformatted[@]} -gt 0 ]]; then
  echo "format.sh: ${#unformatted[@]} file(s) not formatted (scripts/format.sh formats them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
