#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Safe to run again: apt-get skips what is already there.
#
#   scripts/install-deps.sh           the Linux build
#   scripts/install-deps.sh windows   also the Windows cross build: MinGW-w64,
#                                     Wine, and what building the compiled
#                                     libraries from Debian's source packages
#                                     needs (scripts/build-windows-deps.sh,
#                                     run at the first `cmake --preset windows`)
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev nlohmann-json3-dev libyaml-cpp-dev libspdlog-dev libfmt-dev
  libre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  curl procps clang
  systemd
)
if [ "${1:-}" = windows ]; then
  pkgs+=(
    g++-mingw-w64-x86-64-posix wine64 wine
    libboost1.81-dev dpkg-dev debian-archive-keyring
    googletest unicode-data python3 python3-six perl
    util-linux
  )
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node.js and npm for the OpenAPI validator used by the tests; a machine that
# already has them (from any source) keeps its own.
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi
# The validator itself, versions pinned by the lock file.
cd "$(dirname "$0")/.."
if [ -f tests/openapi/package-lock.json ] && [ ! -d tests/openapi/node_modules ]; then
  npm ci --prefix tests/openapi --no-audit --no-fund --silent
fi
