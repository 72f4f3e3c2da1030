#!/usr/bin/env bash
# Runs every fuzz target of a build folder (BUILD_DIR/fuzz/bin/fuzz_* or
# BUILD_DIR/bin/fuzz_*) for a bounded time each, keeping a corpus per target
# in BUILD_DIR/corpus/NAME. Seeds from fuzz/corpus/NAME are used when present.
# Usage: run-fuzzers.sh BUILD_DIR [SECONDS_PER_TARGET]   (default 60)
set -uo pipefail

build_dir="${1:?usage: $0 BUILD_DIR [SECONDS]}"
seconds="${2:-${FUZZ_SECONDS:-60}}"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
shopt -s nullglob
targets=("$build_dir"/fuzz/bin/fuzz_* "$build_dir"/bin/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets found in $build_dir" >&2
  exit 1
fi

failed=()
for target in "${targets[@]}"; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"
  name="${name#fuzz_}"
  corpus="$build_dir/corpus/$name"
  artifacts="$build_dir/artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  [ -d "$source_dir/fuzz/corpus/$name" ] && seeds=("$source_dir/fuzz/corpus/$name")
  echo "=== fuzz_$name for ${seconds}s (corpus $corpus)"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$artifacts/" -print_final_stats=1 \
       "$corpus" "${seeds[@]}" 2>"$build_dir/fuzz_$name.log"; then
    echo "!!! fuzz_$name found a problem; see $build_dir/fuzz_$name.log and $artifacts" >&2
    tail -n 30 "$build_dir/fuzz_$name.log" >&2
    failed+=("$name")
  else
    grep -E "^(stat::number_of_executed_units|Done )" "$build_dir/fuzz_$name.log" || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
echo "all fuzz targets ran without findings"
