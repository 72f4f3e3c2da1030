#!/usr/bin/env bash
# Runs every benchmark program of a build folder: BUILD_DIR/bench/bin/bench_*
# (or BUILD_DIR/bin/bench_*). Each compares a component with a peer library
# in the same run and prints its ratio. Usage: run-benchmarks.sh BUILD_DIR
set -uo pipefail

build_dir="${1:?usage: $0 BUILD_DIR}"
shopt -s nullglob
benches=("$build_dir"/bench/bin/bench_* "$build_dir"/bin/bench_*)
if [ ${#benches[@]} -eq 0 ]; then
  echo "no benchmark programs found in $build_dir" >&2
  exit 1
fi

status=0
for bench in "${benches[@]}"; do
  [ -x "$bench" ] || continue
  echo "=== $(basename "$bench")"
  if ! "$bench" --benchmark_color=false; then
    echo "!!! $(basename "$bench") failed" >&2
    status=1
  fi
  echo
done
exit $status
