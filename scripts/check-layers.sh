#!/usr/bin/env bash
# The layer order and the platform boundary, read from the includes.
# Layers, lowest first: io < data < xml < sys < base < tandem < agent.
#
# 1. A source file includes project headers of its own layer and the layers
#    below it only. A project header counts however it is written:
#    "tandem/Platform.h" and <tandem/Platform.h> alike (an angle-bracket name
#    counts when the file is in SRC_DIR, so that <sys/stat.h> stays the
#    system's).
# 2. Outside src/sys, everything else a file includes must be on the list of
#    what its layer may include (below): the C++ standard library except the
#    parts that reach the operating system, and a few outside headers where a
#    layer uses that library. src/sys, the platform layer, may include
#    anything: every operating-system call lives there.
# 3. Outside src/sys, the functions of the allowed C headers that reach the
#    file system, the environment or other programs (fopen, getenv, system,
#    ...) are not called, and neither are the clock reads, sleeps and timed
#    waits of the standard library (sys::clock() stands for them).
# The linker guards the same boundary for libraries: sys links its outside
# libraries privately, and the layer-boundary objects of the build (cmake/
# LayerBoundary.cmake) link each layer with only the libraries it names.
# Usage: check-layers.sh [SRC_DIR]   (default: src/ beside this script)
set -euo pipefail
src="${1:-$(cd "$(dirname "$0")/.." && pwd)/src}"

allowed_layers() {
  case "$1" in
    io) echo "io" ;;
    data) echo "io data" ;;
    xml) echo "data io xml" ;;
    sys) echo "data io xml sys" ;;
    base) echo "data io xml sys base" ;;
    tandem) echo "data io xml sys base tandem" ;;
    agent) echo "data io xml sys base tandem agent" ;;
    *) return 1 ;;
  esac
}

# The C++ standard library headers a layer above the platform may include.
# Left out, because they reach the operating system, and with what stands in
# for them:
#   <filesystem>, <fstream>       files and folders: sys/FileOps.h, data::DataFile
#   <iostream>                    the console streams (and a static initialiser in
#                                 every object that includes it): <cstdio>
#   <random>                      std::random_device reads the kernel's random
#                                 source: sys/SystemRandom.h
#   <csignal>, <csetjmp>          signals: sys/Termination.h, the application loop
#   <clocale>, <locale>           the process's locale: sys/Locale.h
#   the C headers in their .h form and the POSIX headers (<unistd.h>, <fcntl.h>,
#   <sys/...>, <dirent.h>, <poll.h>, <dlfcn.h>, ...): system calls, sys/
# Kept, and why they are no system calls in the sense of this boundary:
#   <thread>, <mutex>, <condition_variable>, <atomic>, <shared_mutex>,
#   <semaphore>, <latch>, <barrier>, <stop_token>, <future>: threads of this
#   process that their owner starts and joins, and the locks between them;
#   nothing outside the process is reached or changed.
#   <chrono>, <ctime>: durations and calendar arithmetic (gmtime_r, timegm).
#   Reading a clock and sleeping go through sys/Clock.h, which tests can
#   drive: those calls are refused by name below.
#   <cstdio>, <cstdlib>: formatting (snprintf), number parsing, allocation,
#   diagnostics on the standard streams and abort; their functions that reach
#   files, the environment or other programs are refused by name below.
std_headers=" algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat
  charconv chrono cinttypes climits cmath compare complex concepts condition_variable coroutine
  cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception
  execution forward_list functional future initializer_list iomanip ios iosfwd istream iterator
  latch limits list map memory memory_resource mutex new numbers numeric optional ostream queue
  ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream
  stack stdexcept stop_token streambuf string string_view syncstream system_error thread tuple
  type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector
  version "
std_headers="${std_headers//$'\n'/ }"

# Outside headers, by layer. <sys/types.h> only names types (pid_t, mode_t in
# the platform interface); the compiler's vector-instruction headers
# (<emmintrin.h>, ...) are computation.
outside_headers() {
  case "$1" in
    data) echo " jansson.h " ;;
    # The installation's UUID: Boost's type and its text form; its bytes come
    # from sys.
    tandem) echo " boost/uuid/uuid.hpp boost/uuid/uuid_io.hpp " ;;
    *) echo " " ;;
  esac
}

# Functions of <cstdio> and <cstdlib> that reach files, the environment or
# other programs.
system_functions='(^|[^.>:[:alnum:]_])(std::|::)?(fopen|freopen|tmpfile|tmpnam|rename|getenv|secure_getenv|setenv|unsetenv|putenv|system|popen)[[:space:]]*\('

# Clock reads, sleeps and waits with a time limit, which go through
# sys::clock() (sys/Clock.h) so that a test can drive them.
clock_calls='(system_clock|steady_clock|high_resolution_clock)::now|this_thread::sleep_(for|until)|(\.|->)wait_(for|until)[[:space:]]*\(|(^|[^.>:[:alnum:]_])(std::|::)?(time|clock|gettimeofday|clock_gettime|sleep|usleep|nanosleep)[[:space:]]*\('

status=0
while IFS= read -r -d '' file; do
  rel="${file#"$src"/}"
  layer="${rel%%/*}"
  if ! ok="$(allowed_layers "$layer")"; then
    echo "$rel: not in a known layer" >&2
    status=1
    continue
  fi
  outside="$(outside_headers "$layer")"
  outside="${outside//$'\n'/ }"
  while IFS=: read -r line kind target; do
    to="${target%%/*}"
    if [[ "$kind" == quoted ]] || [[ -f "$src/$target" ]]; then
      if [[ "$target" != */* ]] || ! allowed_layers "$to" >/dev/null; then
        echo "$rel:$line: includes \"$target\", which is no project header" >&2
        status=1
      elif [[ " $ok " != *" $to "* ]]; then
        if [[ "$kind" == quoted ]]; then written="\"$target\""; else written="<$target>"; fi
        echo "$rel:$line: includes $written from layer '$to' above '$layer'" >&2
        status=1
      fi
    elif [[ "$layer" != sys && "$std_headers" != *" $target "* && "$outside" != *" $target "* &&
            "$target" != sys/types.h && ! "$target" =~ ^[a-z0-9]*intrin\.h$ ]]; then
      echo "$rel:$line: includes <$target>, which is not on the list of what layer '$layer' may include" >&2
      status=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file" |
           sed -n -e 's/^\([0-9]*\):[^"<]*"\([^"]*\)".*/\1:quoted:\2/p' \
                  -e 's/^\([0-9]*\):[^"<]*<\([^>]*\)>.*/\1:angle:\2/p')
  if [[ "$layer" != sys ]]; then
    while IFS=: read -r line call; do
      echo "$rel:$line: calls $call outside src/sys" >&2
      status=1
    done < <(sed -e 's|//.*$||' "$file" | grep -nEo "$system_functions" |
             sed -E 's/^([0-9]+):[^[:alpha:]:]*((std::|::)?[a-z_]+).*/\1:\2/')
    while IFS=: read -r line call; do
      echo "$rel:$line: reads the clock or waits on it ($call) outside sys::clock()" >&2
      status=1
    done < <(sed -e 's|//.*$||' "$file" | grep -nEo "$clock_calls" |
             sed -E 's/^([0-9]+):[^[:alpha:]:_]*([[:alnum:]_:]*).*/\1:\2/')
  fi
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) -print0 | sort -z)

if [[ $status -eq 0 ]]; then
  echo "layer includes: ok"
fi
exit $status
