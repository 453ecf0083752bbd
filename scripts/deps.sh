#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
#   scripts/deps.sh        what ./run needs: the compiler, the libraries, Qt and the fonts
#   scripts/deps.sh test   that and clang with its sanitizer and fuzzer runtimes, the Debian
#                          package checkers (lintian, desktop-file-validate, appstreamcli) and
#                          the Python dBase readers (python3-dbf, python3-dbfread), for ./test
#   scripts/deps.sh package that and the package checkers, for ./package
#   scripts/deps.sh bench  that and what bench/run_all compares with and runs on (pgdbf, python3)
set -euo pipefail
pkgs=(cmake ninja-build g++ libicu-dev libgtest-dev libgmock-dev libbenchmark-dev qt6-base-dev
      qt6-translations-l10n libqt6svg6 fonts-liberation libsqlite3-dev)
if [ "${1:-}" = "test" ] || [ "${1:-}" = "package" ]; then
  # The package test checks the package as Debian would.
  pkgs+=(lintian desktop-file-utils appstream dpkg-dev fakeroot bash-completion postgresql python3)
fi
if [ "${1:-}" = "test" ]; then
  # The other readers of the dBase family that the family test compares with.
  pkgs+=(clang libclang-rt-14-dev python3-dbf python3-dbfread)
fi
if [ "${1:-}" = "bench" ]; then
  pkgs+=(pgdbf python3)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
