#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format (with the
# repository's .clang-format) would write. Usage: check-format.sh [REPO_DIR]
set -euo pipefail
repo="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$repo"
if ! command -v clang-format >/dev/null; then
  echo "clang-format is missing: run scripts/install-deps.sh" >&2
  exit 1
fi
mapfile -d '' files < <(git ls-files -z -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
  'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h' 'tools/*.cpp' 'tools/*.h' 2>/dev/null ||
  find src tests bench fuzz tools -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
clang-format --dry-run --Werror "${files[@]}"
echo "format: ok (${#files[@]} files)"
