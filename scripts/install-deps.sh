#!/usr/bin/env bash
# Installs the Debian packages this repository builds, tests, benchmarks and
# fuzzes with. Only missing packages are installed; when everything is present
# the script returns at once without touching apt.
set -euo pipefail

packages=(
  build-essential cmake g++ make pkg-config git
  libjansson-dev
  libboost-filesystem-dev libboost-system-dev libboost-dev
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  libicu-dev libarchive-dev libsystemd-dev libproxy-dev libproxy1-plugin-webkit
  libgtest-dev libgmock-dev libbenchmark-dev
  nginx-light
  libexpat1-dev libxml2-dev
  clang clang-format libclang-rt-14-dev
  valgrind procps perl ccache
  dpkg-dev lintian file desktop-file-utils devscripts
  # make package: the locale data the reproducibility check compiles a
  # locale from
  locales
  # make docs: the API reference of the development package
  doxygen
  # make test-system: the guest (its root is the host's, so what it runs is
  # installed here too)
  qemu-system-x86 busybox-static cpio python3 udev dbus-user-session util-linux
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The nginx package starts a system-wide server on port 80; the tests run
# their own instances on free loopback ports and do not need it.
if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --now nginx >/dev/null 2>&1 || true; fi
$SUDO service nginx stop >/dev/null 2>&1 || true
