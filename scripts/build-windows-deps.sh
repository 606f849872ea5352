#!/usr/bin/env bash
# Builds the compiled libraries that Debian does not ship for MinGW-w64 from
# Debian's own source packages, for the cross build of quendor.exe:
#   yaml-cpp, re2              (apt-get source, same versions as the Linux build)
#   GoogleTest/GoogleMock      (from /usr/src/googletest)
# and stages the header-only ones (Boost, nlohmann/json, spdlog, fmt) from
# Debian's headers.
#
# Everything goes below one prefix (default build/windows-deps): lib/ and
# include/ for the cross compiler, src/ for the unpacked sources, apt/ for a
# private apt configuration (a deb-src list for bookworm and its own package
# lists), so the machine's package sources are never changed. A library that
# is already installed in the prefix is not built again; delete the prefix
# to rebuild everything.
#
# Usage: scripts/build-windows-deps.sh [PREFIX]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="${1:-$root/build/windows-deps}"
toolchain="$root/cmake/toolchain-mingw64.cmake"
jobs="${QUENDOR_DEPS_JOBS:-8}"
mkdir -p "$prefix"/{src,include,lib,apt/lists/partial,apt/sources.list.d,stamps}
prefix="$(cd "$prefix" && pwd)"

log() { echo "[windows-deps] $*" >&2; }

# --- header-only libraries: a staging folder with only these headers, so
# /usr/include itself (glibc's headers) never reaches the cross compiler.
for h in boost nlohmann spdlog fmt; do
  ln -sfn "/usr/include/$h" "$prefix/include/$h"
done

# --- private apt configuration for apt-get source ---------------------------
apt_opts=(
  -o "Dir::Etc::sourcelist=/dev/null"
  -o "Dir::Etc::sourceparts=$prefix/apt/sources.list.d"
  -o "Dir::State::Lists=$prefix/apt/lists"
  -o "Dir::Cache=$prefix/apt/cache"
  -o "APT::Sandbox::User=$(id -un)"
)
apt_ready=0
apt_prepare() {
  [ "$apt_ready" -eq 1 ] && return
  mkdir -p "$prefix/apt/cache/archives/partial"
  cat >"$prefix/apt/sources.list.d/bookworm-src.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  if [ ! -f "$prefix/stamps/apt-lists" ]; then
    log "apt-get update (private lists under $prefix/apt)"
    apt-get "${apt_opts[@]}" update -qq
    touch "$prefix/stamps/apt-lists"
  fi
  apt_ready=1
}

# Unpacks Debian's source package $1 at the version installed for Linux ($2,
# the binary package whose version is matched) into src/, prints the folder.
fetch_source() {
  local srcpkg="$1" binpkg="$2" version dir
  version="$(dpkg-query -W -f='${Version}' "$binpkg" 2>/dev/null || true)"
  version="${version%+b[0-9]*}"   # binNMU suffix: the source version has none
  version="${version#*:}"
  dir="$(find "$prefix/src" -maxdepth 1 -type d -name "${srcpkg}-*" | head -n1)"
  if [ -z "$dir" ]; then
    apt_prepare
    log "apt-get source $srcpkg${version:+=$version}"
    (cd "$prefix/src" && apt-get "${apt_opts[@]}" source -qq --download-only "$srcpkg${version:+=$version}" >&2 \
      && dpkg-source --no-check -x ./"${srcpkg}"_*.dsc >/dev/null)
    dir="$(find "$prefix/src" -maxdepth 1 -type d -name "${srcpkg}-*" | head -n1)"
  fi
  [ -n "$dir" ] || { echo "source of $srcpkg not found" >&2; return 1; }
  echo "$dir"
}

cmake_build() {
  local name="$1" src="$2"
  shift 2
  cmake -S "$src" -B "$prefix/build/$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$prefix/build/$name" -j "$jobs" >/dev/null
  cmake --install "$prefix/build/$name" >/dev/null
  touch "$prefix/stamps/$name"
}

build() {
  local name="$1"
  if [ -f "$prefix/stamps/$name" ]; then
    log "$name: cached"
    return 1
  fi
  log "$name: building"
  return 0
}

if build yaml-cpp; then
  src="$(fetch_source yaml-cpp libyaml-cpp-dev)"
  cmake_build yaml-cpp "$src" -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF
fi

if build re2; then
  src="$(fetch_source re2 libre2-dev)"
  # The source package leaves out the generated tables; Debian's own build
  # makes them from the unicode-data package, and so does this one.
  (cd "$src" && perl re2/make_perl_groups.pl >re2/perl_groups.cc \
    && python3 re2/make_unicode_groups.py >re2/unicode_groups.cc \
    && python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc)
  cmake_build re2 "$src" -DRE2_BUILD_TESTING=OFF
fi

if build googletest; then
  cmake_build googletest /usr/src/googletest -DBUILD_GMOCK=ON -Dgtest_force_shared_crt=OFF
fi

log "ready in $prefix"
