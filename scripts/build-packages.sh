#!/usr/bin/env bash
# Builds the Debian packages (a hardened Release build installed under /usr)
# into OUT_DIR, then checks that they are reproducible: a copy of the source
# tree in another folder, built the same way under another umask, locale and
# time zone, must give byte-identical packages.
#   scripts/build-packages.sh BUILD_DIR OUT_DIR [JOBS]
# Every timestamp in the packages is the time of the last commit
# (SOURCE_DATE_EPOCH); the build's own folders reach no file of them
# (-ffile-prefix-map, see cmake/Hardening.cmake; the service program is built
# without its fallback to the build tree's staged bundle). The packaging step
# runs with umask 022: the modes of the members of a package's ar archive are
# those of the files CPack writes, which would otherwise follow the
# builder's umask.
set -euo pipefail

build_dir="${1:?usage: $0 BUILD_DIR OUT_DIR [JOBS]}"
out_dir="${2:?usage: $0 BUILD_DIR OUT_DIR [JOBS]}"
jobs="${3:-$(nproc)}"
source_dir="$(pwd)"

# OUT_DIR is emptied first: it must be a folder of its own below the sources
# or elsewhere, never the source tree or a folder that holds it.
out_abs="$(realpath -m "$out_dir")"
case "$source_dir/" in
  "$out_abs"/*) echo "$0: OUT_DIR $out_dir holds the source tree; choose another" >&2; exit 2 ;;
esac

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || true)"
  # Without git history: the newest entry of the package's changelog.
  [ -n "$SOURCE_DATE_EPOCH" ] ||
    SOURCE_DATE_EPOCH="$(date -d "$(sed -n 's/^ -- .*>  //p' packaging/changelog | head -n1)" +%s)"
fi
export SOURCE_DATE_EPOCH

# build SOURCE BUILD OUT [NAME=VALUE...]: configures, builds and packages one
# tree, the tools run with the variables given added to their environment.
build() {
  local source="$1" tree="$2" out="$3"
  shift 3
  env "$@" cmake -S "$source" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DOT_BUILD_TESTS=OFF \
    -DOT_HARDEN=ON -DOT_STAGED_BUNDLE_FALLBACK=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
  env "$@" cmake --build "$tree" -j"$jobs"
  rm -rf "$out"
  (umask 022 && cd "$tree" && env "$@" cpack -B "$out" >/dev/null)
  rm -rf "$out/_CPack_Packages"
}

build "$source_dir" "$build_dir" "$out_abs"
echo "packages: $(cd "$out_dir" && ls *.deb | tr '\n' ' ')"

# The second build: the files git knows (committed or not, ignored ones
# left out) copied into a folder of another name and depth, and built under
# another umask, locale (compiled here, so that no system locale is needed;
# Turkish, whose letter cases and decimal comma catch what depends on a
# locale) and time zone than the first.
copy="$(mktemp -d "${TMPDIR:-/tmp}/ot-reproduce-XXXXXX")"
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy/elsewhere/source" "$copy/locale"
# (a tracked file deleted in the working tree is not there to copy)
git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
  (cd "$source_dir" && while IFS= read -r -d '' file; do
     if [ -e "$file" ]; then printf '%s\0' "$file"; fi
   done | xargs -0 cp --parents -t "$copy/elsewhere/source")
case "$(umask)" in 0077|077) other_umask=0002 ;; *) other_umask=0077 ;; esac
case "${LC_ALL:-${LANG:-}}" in tr_TR*) other_locale=de_DE ;; *) other_locale=tr_TR ;; esac
case "${TZ:-}" in *-14*) other_tz=XST+11 ;; *) other_tz=XST-14 ;; esac
localedef -i "$other_locale" -f UTF-8 "$copy/locale/$other_locale.UTF-8" >/dev/null
[ -d "$copy/locale/$other_locale.UTF-8" ] ||
  { echo "$0: cannot compile the locale $other_locale.UTF-8 for the second build" >&2; exit 1; }
( umask "$other_umask"
  build "$copy/elsewhere/source" "$copy/elsewhere/source/build/release" "$copy/packages" \
    LOCPATH="$copy/locale" LC_ALL="$other_locale.UTF-8" LANG="$other_locale.UTF-8" \
    TZ="$other_tz" >/dev/null )
differs=0
for deb in "$out_dir"/*.deb; do
  name="$(basename "$deb")"
  if ! cmp -s "$deb" "$copy/packages/$name"; then
    echo "not reproducible: $name differs when built in another folder" \
         "(umask $other_umask, LC_ALL=$other_locale.UTF-8, TZ=$other_tz)" >&2
    differs=1
  else
    echo "reproducible: $name is byte-identical when built in another folder" \
         "(umask $other_umask, LC_ALL=$other_locale.UTF-8, TZ=$other_tz)"
  fi
done
exit "$differs"
