#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own.
# Layers, lowest first: data and io < xml < sys < base < tandem < agent.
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

status=0
while IFS= read -r -d '' file; do
  rel="${file#"$src"/}"
  layer="${rel%%/*}"
  if ! ok="$(allowed "$layer")"; then
    echo "$rel: not in a known layer" >&2
    status=1
    continue
  fi
  while IFS=: read -r line target; do
    [[ "$target" == */* ]] || continue
    to="${target%%/*}"
    if [[ " $ok " != *" $to "* ]]; then
      echo "$rel:$line: includes \"$target\" from layer '$to' above '$layer'" >&2
      status=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) -print0)

if [[ $status -eq 0 ]]; then
  echo "layer includes: ok"
fi
exit $status
