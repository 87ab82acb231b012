#!/usr/bin/env bash
# Lays out every C++ source in the tree with the root .clang-format.
#   tools/format.sh          rewrite the files in place
#   tools/format.sh --check  change nothing; fail and list each file that differs
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(-i)
case "${1:-}" in
  "") ;;
  --check) mode=(--dry-run -Werror) ;;
  *) echo "format: unknown option '$1' (expected --check)" >&2; exit 2 ;;
esac
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format "${mode[@]}"
