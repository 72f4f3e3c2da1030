#!/usr/bin/env bash
# Builds the agent's tests with ThreadSanitizer in build/tsan and runs those
# of device detection (the update loop, arrivals on several threads, exit
# requests), and the node pool's tests (blocks freed across threads).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/tsan"
jobs="${JOBS:-2}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DOT_TSAN=ON -DOT_SANITIZE=OFF -DOT_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j"$jobs" --target test_agent test_data
cd "$build"
suites='DeviceArrival*:DeviceListReader*:FetchListDocument*:ReadsAsDeviceList*:UpdateLoop*'
suites+=':KernelUevent*:UsbArrivalEntry*:UsbFolderWatch*:UsbMonitor*'
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  "$build/tests/test_agent" --gtest_filter="$suites" "$@"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  "$build/tests/test_data" --gtest_filter='NodePool*:NodeAllocator*'
