#!/usr/bin/env bash
# Builds the data and XML layers' tests without sanitizers in build/pooled and
# runs them. The sanitizer builds take every Var node from operator new (so
# that they see use after free); here the nodes come from the node pool, as
# in the shipped programs, under the same documents, trees and converters.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/pooled"
jobs="${JOBS:-2}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOT_SANITIZE=OFF -DOT_TSAN=OFF \
  -DOT_BUILD_TESTS=ON -DOT_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs" --target test_data test_xml
cd "$build"
ctest --output-on-failure -j"$jobs" -L '^(data|xml)$'
