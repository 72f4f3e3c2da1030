#!/usr/bin/env bash
# Measures the service harness idle between update cycles: voluntary context
# switches of all its threads over a period (default 60 s; goal: no periodic
# wake-ups, i.e. 0) and its resident memory (goal: < 10 MiB). The agent's
# login-time start is measured by bench_agent_start (make bench).
#
#   scripts/measure-agent.sh [BUILD_DIR] [IDLE_SECONDS]
# Use an optimised build (the default `build` of `make run`); everything
# happens in BUILD_DIR/measure with HOME and the XDG folders pointed there.
set -euo pipefail

BUILD_DIR="$(cd "${1:-build}" && pwd)"
IDLE="${2:-60}"
HARNESS="$BUILD_DIR/bin/orbela-agent-service"
WORK="$BUILD_DIR/measure"
[ -x "$HARNESS" ] || { echo "build first: $HARNESS" >&2; exit 1; }

rm -rf "$WORK"
mkdir -p "$WORK/home" "$WORK/tmp"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
export XDG_CACHE_HOME="$WORK/home/.cache" XDG_STATE_HOME="$WORK/home/.local/state"
export TMPDIR="$WORK/tmp" LANG=en_US.UTF-8

# A loopback port with nothing behind it: the first cycle fails at once and the
# next one is an hour away.
PORT=$((20000 + RANDOM % 40000))
"$HARNESS" --server-base "https://127.0.0.1:$PORT" >"$WORK/harness.out" 2>"$WORK/harness.err" &
PID=$!
trap 'kill $PID 2>/dev/null || true' EXIT
for _ in $(seq 1 200); do [ -s "$WORK/harness.out" ] && break; sleep 0.05; done
LOG="$(head -n1 "$WORK/harness.out")"
for _ in $(seq 1 600); do grep -q 'Next update in' "$LOG" 2>/dev/null && break; sleep 0.05; done
grep -q 'Next update in' "$LOG" || { echo "the harness did not finish its first cycle" >&2; exit 1; }
# The download cache's lock test thread ends within 9 seconds of start-up.
sleep 5
switches() { cat /proc/"$PID"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }'; }
threads() { ls /proc/"$PID"/task | wc -l; }
S0=$(switches); T0=$(threads)
sleep "$IDLE"
S1=$(switches); T1=$(threads)
RSS=$(awk '/^VmRSS/ { print $2 }' /proc/"$PID"/status)
PSS=$(awk '/^Pss:/ { print $2 }' /proc/"$PID"/smaps_rollup)
ANON=$(awk '/^Anonymous:/ { print $2 }' /proc/"$PID"/smaps_rollup)
kill -TERM "$PID"; wait "$PID" || true; trap - EXIT
echo "service harness idle between cycles, ${IDLE} s:"
echo "  threads: $T0 -> $T1"
echo "  voluntary context switches, all threads: $((S1 - S0)) (goal 0: no periodic wake-ups)"
awk -v k="$RSS" -v p="$PSS" -v a="$ANON" 'BEGIN { printf "  resident memory: %.1f MiB (goal < 10 MiB); proportional share %.1f MiB; private anonymous %.1f MiB\n", k / 1024, p / 1024, a / 1024 }'
tail -n 2 "$LOG" | sed 's/^/  log: /'
