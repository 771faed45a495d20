#!/usr/bin/env bash
# Formats the tree: C++ with clang-format (.clang-format), Python with black (pyproject.toml), shell
# with shfmt (.editorconfig). --check changes nothing and fails when a file is not formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
[ "${1:-}" = "--check" ] && check=1
mapfile -t cpp < <(git ls-files '*.cpp' '*.h')
mapfile -t py < <(git ls-files '*.py')
mapfile -t sh < <(git ls-files '*.sh' tools/wine-run)
if [ $check = 1 ]; then
  clang-format --dry-run --Werror "${cpp[@]}"
  black -q --check "${py[@]}"
  shfmt -d "${sh[@]}"
else
  clang-format -i "${cpp[@]}"
  black -q "${py[@]}"
  shfmt -w "${sh[@]}"
fi
