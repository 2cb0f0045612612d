#!/usr/bin/env bash
# make windows-test: the Qt Test programs built for Windows run under wine
# (CTest runs each through wine-test.sh); then the Windows rowquill-cli
# generates from every example and what it wrote is compared with the Linux
# build's; its Chinese is checked in a console at code page 936; and the
# installer make windows wrote installs and uninstalls silently.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${JOBS:-$(nproc)}
build=${ROWQUILL_WINDOWS_BUILD:-$root/build/windows}
cd "$root"

scripts/windows/build.sh tests
echo "== the tests under wine"
(cd "$build" && ctest -j "$jobs" --output-on-failure --timeout 900)

echo "== generating from the examples on Linux and under wine"
scripts/install-deps.sh build
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DROWQUILL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs" --target rowquill-cli
scripts/windows/compare-outputs.sh build/release/bin/rowquill-cli "$build/bin/rowquill-cli.exe"

echo "== the console"
scripts/windows/check-console.sh "$build/bin/rowquill-cli.exe"

echo "== the installer"
version=$(sed -nE 's/^project\(Rowquill VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
scripts/windows/check-installer.sh "dist/rowquill-$version-setup-x64.exe"
