#!/usr/bin/env bash
# Measures the agent as whole processes:
#  1. start-to-exit of the agent (retirement with 20 autostart entries, the
#     agent's own the last) against a do-nothing program linked with the same
#     shared libraries, over repeated runs; goal: ratio <= 1.5;
#  2. the service harness idle between update cycles: voluntary context
#     switches of all its threads over a period (default 60 s; goal: no
#     periodic wake-ups, i.e. 0) and its resident memory (goal: < 10 MiB).
#
#   scripts/measure-agent.sh [BUILD_DIR] [RUNS] [IDLE_SECONDS]
# Use an optimised build (the default `build` of `make run`); everything
# happens in BUILD_DIR/measure with HOME and the XDG folders pointed there.
set -euo pipefail

BUILD_DIR="$(cd "${1:-build}" && pwd)"
RUNS="${2:-200}"
IDLE="${3:-60}"
BUNDLE="$BUILD_DIR/stage/Orbela Tandem Agent.app"
AGENT="$BUNDLE/Contents/MacOS/Orbela Tandem Agent"
HARNESS="$BUILD_DIR/bin/orbela-agent-service"
WORK="$BUILD_DIR/measure"
[ -x "$AGENT" ] && [ -x "$HARNESS" ] || { echo "build first: $AGENT, $HARNESS" >&2; exit 1; }

rm -rf "$WORK"
mkdir -p "$WORK/home" "$WORK/tmp"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
export XDG_CACHE_HOME="$WORK/home/.cache" XDG_STATE_HOME="$WORK/home/.local/state"
export TMPDIR="$WORK/tmp" LANG=en_US.UTF-8
AUTOSTART="$XDG_CONFIG_HOME/autostart"
mkdir -p "$AUTOSTART"

# ---- 1. start to exit -------------------------------------------------------
for i in $(seq -w 1 19); do
    printf '[Desktop Entry]\nType=Application\nName=App %s\nExec="/opt/App %s.app/Contents/MacOS/App %s" --login\n' \
        "$i" "$i" "$i" > "$AUTOSTART/app-$i.desktop"
done
AGENT_ENTRY="$WORK/zz-agent.desktop"
printf '[Desktop Entry]\nType=Application\nExec="%s"\n' "$AGENT" > "$AGENT_ENTRY"

# The do-nothing program: the agent's shared libraries, no work.
printf 'int main() { return 0; }\n' > "$WORK/nothing.cpp"
mapfile -t LIBS < <(ldd "$AGENT" | awk '/=> \//{print $3}' | grep -v -E '/(libc|libm|libgcc_s|libstdc\+\+)\.so')
c++ -O2 -o "$WORK/nothing" "$WORK/nothing.cpp" -Wl,--no-as-needed "${LIBS[@]}"
[ "$(ldd "$WORK/nothing" | wc -l)" -ge "$(ldd "$AGENT" | wc -l)" ] ||
    echo "note: the do-nothing program has fewer shared libraries than the agent" >&2

# The timer: runs a program RUNS times (fork/exec, wait), putting the agent's
# autostart entry back before each run, and reports the mean wall time and the
# mean CPU time (user + system) of the runs.
cat > "$WORK/timer.cpp" <<'CPP'
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
extern char** environ;
int main(int argc, char** argv) {
    int runs = std::atoi(argv[1]);
    std::ifstream in(argv[2]);
    std::stringstream entry;
    entry << in.rdbuf();
    const std::string text = entry.str();
    char* args[] = {argv[4], nullptr};
    rusage before, after;
    getrusage(RUSAGE_CHILDREN, &before);
    double wall = 0;
    for (int i = 0; i < runs; ++i) {
        std::ofstream(argv[3]) << text;
        auto start = std::chrono::steady_clock::now();
        pid_t pid;
        if (posix_spawn(&pid, argv[4], nullptr, nullptr, args, environ) != 0) return 1;
        int status;
        waitpid(pid, &status, 0);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                 seconds(before.ru_stime);
    std::printf("%.0f %.0f\n", wall / runs * 1e6, cpu / runs * 1e6);
}
CPP
c++ -O2 -std=c++17 -o "$WORK/timer" "$WORK/timer.cpp"
time_runs() { "$WORK/timer" "$RUNS" "$AGENT_ENTRY" "$AUTOSTART/zz-agent.desktop" "$1"; }
# Warm up the page cache, then alternate to spread noise evenly.
time_runs "$WORK/nothing" >/dev/null
time_runs "$AGENT" >/dev/null
cp "$AGENT_ENTRY" "$AUTOSTART/zz-agent.desktop"
"$AGENT"
[ ! -e "$AUTOSTART/zz-agent.desktop" ] || { echo "the agent did not retire its entry" >&2; exit 1; }
[ ! -e "$HOME/Documents" ] || { echo "retirement wrote a log" >&2; exit 1; }
read -r NW1 NC1 < <(time_runs "$WORK/nothing"); read -r AW1 AC1 < <(time_runs "$AGENT")
read -r NW2 NC2 < <(time_runs "$WORK/nothing"); read -r AW2 AC2 < <(time_runs "$AGENT")
NW=$(( (NW1 + NW2) / 2 )); NC=$(( (NC1 + NC2) / 2 ))
AW=$(( (AW1 + AW2) / 2 )); AC=$(( (AC1 + AC2) / 2 ))
echo "start-to-exit, mean of 2 x $RUNS runs each (wall / CPU user+system):"
echo "  do-nothing program, same shared libraries: ${NW} us / ${NC} us"
echo "  agent, retirement with 20 autostart entries: ${AW} us / ${AC} us"
awk -v aw="$AW" -v nw="$NW" -v ac="$AC" -v nc="$NC" \
    'BEGIN { printf "  ratio agent / do-nothing: wall %.2f, CPU %.2f (goal <= 1.5)\n", aw / nw, (nc > 0 ? ac / nc : 0) }'

# ---- 2. idle service --------------------------------------------------------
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
