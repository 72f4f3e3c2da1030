#!/usr/bin/env bash
# Fails when a function defined at namespace scope in a .cpp or .h file is
# longer than the limit (lines from the one that opens its body to the closing
# brace). Relies on the layout clang-format gives the sources (check-format.sh
# runs beside it): such a body ends with a "}" alone in column 0, and nothing
# else at namespace scope does, since classes, enums and initialised tables
# end with "};" and namespaces are not indented.
# Usage: check-function-length.sh [SRC_DIR] [LIMIT] [EXEMPT_FILE...]
# (EXEMPT_FILE: a path below SRC_DIR not checked, for a split still on its way)
set -euo pipefail
src="${1:-$(cd "$(dirname "$0")/.." && pwd)/src}"
limit="${2:-100}"
exempt=" ${*:3} "

status=0
while IFS= read -r -d '' file; do
  [[ "$exempt" == *" ${file#"$src"/} "* ]] && continue
  awk -v limit="$limit" -v name="${file#"$src"/}" '
    # Type definitions (class templates too) and initialised tables at
    # namespace scope: skipped to their closing "};".
    !body && !skip && (/^(template[[:space:]]*<.*>[[:space:]]+)?(class|struct|enum|union)[[:space:]].*\{$/ ||
                       /=[[:space:]]*\{$/) {
      skip = 1; next
    }
    skip { if (/^\}/) skip = 0; next }
    # Any other line ending in "{" outside a body, namespaces aside, opens a
    # function body (its signature may wrap onto indented lines); an extern "C"
    # block is not one.
    !body && /\{$/ && !/^namespace/ && !/^extern "C" \{$/ { body = 1; start = NR; next }
    body && /^\}/ {
      body = 0
      if (NR - start + 1 > limit) {
        printf "%s:%d: function body of %d lines (limit %d)\n", name, start, NR - start + 1,
               limit > "/dev/stderr"
        failed = 1
      }
    }
    END { exit failed }
  ' "$file" || status=1
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.h' \) -print0)

if [[ $status -eq 0 ]]; then
  echo "function length: ok"
fi
exit $status
