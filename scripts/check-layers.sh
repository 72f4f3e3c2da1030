#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own, or
# when a file outside the platform layer includes a header whose use is an
# operating-system call.
# Layers, lowest first: data and io < xml < sys < base < tandem < agent.
# A project header counts however it is written: "tandem/Platform.h" and
# <tandem/Platform.h> alike (an angle-bracket name counts when the file is in
# SRC_DIR, so that <sys/stat.h> stays the system's).
# Usage: check-layers.sh [SRC_DIR]   (default: src/ beside this script)
set -euo pipefail
src="${1:-$(cd "$(dirname "$0")/.." && pwd)/src}"

allowed() {
  case "$1" in
    data) echo "data" ;;
    io) echo "io" ;;
    xml) echo "data io xml" ;;
    sys) echo "data io xml sys" ;;
    base) echo "data io xml sys base" ;;
    tandem) echo "data io xml sys base tandem" ;;
    agent) echo "data io xml sys base tandem agent" ;;
    *) return 1 ;;
  esac
}

# Headers that bring system calls, descriptors, signals, inter-process objects
# or the C library's / OpenSSL's randomness. <sys/types.h> only names types.
os_header='^(unistd\.h|fcntl\.h|dirent\.h|poll\.h|spawn\.h|dlfcn\.h|pwd\.h|signal\.h|csignal|fstream|sys/[a-z_]+\.h|openssl/rand\.h|boost/interprocess/.*)$'
types_only='^sys/types\.h$'

status=0
while IFS= read -r -d '' file; do
  rel="${file#"$src"/}"
  layer="${rel%%/*}"
  if ! ok="$(allowed "$layer")"; then
    echo "$rel: not in a known layer" >&2
    status=1
    continue
  fi
  while IFS=: read -r line kind target; do
    to="${target%%/*}"
    if [[ "$target" == */* ]] && { [[ "$kind" == quoted ]] || [[ -f "$src/$target" ]]; }; then
      if [[ " $ok " != *" $to "* ]]; then
        if [[ "$kind" == quoted ]]; then written="\"$target\""; else written="<$target>"; fi
        echo "$rel:$line: includes $written from layer '$to' above '$layer'" >&2
        status=1
      fi
    elif [[ "$kind" == angle && "$layer" != sys && "$target" =~ $os_header &&
            ! "$target" =~ $types_only ]]; then
      echo "$rel:$line: includes the system header <$target> outside src/sys" >&2
      status=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file" |
           sed -n -e 's/^\([0-9]*\):[^"<]*"\([^"]*\)".*/\1:quoted:\2/p' \
                  -e 's/^\([0-9]*\):[^"<]*<\([^>]*\)>.*/\1:angle:\2/p')
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) -print0 | sort -z)

if [[ $status -eq 0 ]]; then
  echo "layer includes: ok"
fi
exit $status
