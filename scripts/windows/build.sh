#!/usr/bin/env bash
# Cross-builds Rowquill for 64-bit Windows into build/windows: the packages it
# needs, the libraries (cached, see build-deps.sh), then the programs, and
# with "tests" the Qt Test programs too.
# Usage: scripts/windows/build.sh [programs|tests]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
what=${1:-programs}
jobs=${JOBS:-$(nproc)}
# shellcheck source=cache-dir.sh
. "$root/scripts/windows/cache-dir.sh"
build=${ROWQUILL_WINDOWS_BUILD:-$root/build/windows}

"$root/scripts/install-deps.sh" windows
"$root/scripts/windows/add-deb-src.sh"
"$root/scripts/windows/build-deps.sh"
# The libraries stay as they are while this build links them.
exec 9>"$cache/build-deps.lock"
flock -s 9

export ROWQUILL_WINDOWS_PREFIX=$cache/prefix
export PKG_CONFIG_LIBDIR=$cache/prefix/lib/pkgconfig
mkdir -p "$build"
# The libraries are looked for again each time: one rebuilt another way (a
# DLL instead of a static library) must not be linked from where it was.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/scripts/windows/mingw-toolchain.cmake" \
    -U '*_LIBRARY' -U '*_INCLUDE_DIR' \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$cache/prefix/qt;$cache/prefix" -DROWQUILL_BUILD_TESTS=ON \
    >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
if [ "$what" = tests ]; then
    cmake --build "$build" -j "$jobs"
else
    cmake --build "$build" -j "$jobs" --target rowquill rowquill-cli
fi
