#!/usr/bin/env bash
# Lists the fields of the built Debian packages, checks their desktop entries
# with desktop-file-validate, the hardening of every ELF file with
# hardening-check, that the agent's login-time executable loads nothing but
# the C and math libraries, and runs lintian on them; fails on an invalid
# entry, a missing hardening feature, another library at login or a lintian
# error or warning.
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
echo "=== hardening"
elves=0
while IFS= read -r -d '' file; do
  if [ "$(head -c4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    # Debian 12's C start files (Scrt1.o, crti.o, crtn.o) and C library carry
    # no CET marking, so the linker cannot mark any program built on it,
    # although every object of ours is built with -fcf-protection.
    hardening-check --nocfprotection "$file" | sed 's/^/  /'
    elves=$((elves + 1))
  fi
done < <(find "$unpacked" -type f -print0)
[ "$elves" -gt 0 ] || { echo "no ELF files in the packages" >&2; exit 1; }
echo "=== login start"
# The agent's executable runs at every login only to retire its login item;
# the service is a module it loads later. A library linked in by code that
# only the service runs would be loaded at each login all the same.
agents=0
while IFS= read -r -d '' exe; do
  needed="$(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')"
  for library in $needed; do
    case "$library" in
      libc.so.6 | libm.so.6 | ld-linux-*.so.*) ;;
      *) echo "${exe#"$unpacked"} loads $library at login" >&2; exit 1 ;;
    esac
  done
  echo "  ${exe#"$unpacked"}: $needed"
  agents=$((agents + 1))
done < <(find "$unpacked" -path '*.app/Contents/MacOS/*' -type f -print0)
[ "$agents" -gt 0 ] || { echo "no agent executable in the packages" >&2; exit 1; }
echo "=== lintian"
lintian --fail-on error,warning --tag-display-limit 0 "${debs[@]}"
echo "lintian: no errors or warnings"
