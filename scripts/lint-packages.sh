#!/usr/bin/env bash
# Lists the fields of the built Debian packages, checks their desktop entries
# with desktop-file-validate and runs lintian on them; fails on an invalid
# entry or a lintian error (lintian's warnings are shown, not fatal).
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
echo "=== desktop entries"
unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$unpacked"; done
while IFS= read -r -d '' entry; do
  desktop-file-validate "$entry"
  echo "  ${entry#"$unpacked"}: valid"
done < <(find "$unpacked" -name '*.desktop' -print0)
echo "=== lintian"
lintian --fail-on error --tag-display-limit 0 "${debs[@]}"
echo "lintian: no errors"
