#!/usr/bin/env bash
# Lists the contents of the built Debian packages and runs lintian on them;
# fails when lintian reports an error (warnings are shown, not fatal).
#   scripts/lint-packages.sh PACKAGE_DIR
set -euo pipefail

dir="${1:?usage: $0 PACKAGE_DIR}"
shopt -s nullglob
debs=("$dir"/*.deb)
[ ${#debs[@]} -gt 0 ] || { echo "no packages in $dir" >&2; exit 1; }
for deb in "${debs[@]}"; do
  echo "=== $(basename "$deb")"
  dpkg-deb -f "$deb" Package Version Architecture Depends | sed 's/^/  /'
done
echo "=== lintian"
lintian --fail-on error --tag-display-limit 0 "${debs[@]}"
echo "lintian: no errors"
