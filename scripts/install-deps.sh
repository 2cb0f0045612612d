#!/usr/bin/env bash
# Installs the Debian packages Rowquill needs that are not installed yet, and
# nothing when all are present. Usage: scripts/install-deps.sh [build] [run] [test] [bench] [package] [windows]
set -euo pipefail

build=(build-essential cmake ninja-build pkg-config qtbase5-dev qtbase5-dev-tools libzip-dev libpugixml-dev zlib1g-dev libqrencode-dev libturbojpeg0-dev libqpdf-dev)
# CJK fonts so the Chinese interface renders; Qt's own Chinese texts (buttons, file choosers).
run=(fonts-noto-cjk qttranslations5-l10n)
# The Debian package: CPack finds the packages of the programs' libraries with
# dpkg-shlibdeps and recognises the programs with file.
package=(dpkg-dev file)
# LibreOffice opens what we write (Writer) and shows cells as formatted (Calc);
# pdftotext reads what it rendered;
# libxlsxwriter writes workbooks inside the tests; MinGW checks the Windows-only
# Word automation source; zbarimg reads back the QR codes we draw.
test=("${package[@]}" libreoffice-writer-nogui libreoffice-calc-nogui poppler-utils fonts-noto-cjk qttranslations5-l10n libxlsxwriter-dev g++-mingw-w64-x86-64-posix zbar-tools
      desktop-file-utils appstream)
# The Windows build: MinGW-w64 (posix threads), nasm for libjpeg-turbo's SIMD,
# Debian's sources (dpkg-source), wine to run the tests, NSIS and zip for the
# installer and the portable folder, Qt's Chinese texts to ship with them.
windows=(build-essential cmake ninja-build pkg-config perl dpkg-dev g++-mingw-w64-x86-64-posix nasm wine wine64 nsis zip unzip tmux
         qttranslations5-l10n fonts-noto-cjk)
# Fuzzing: clang with its libFuzzer and sanitizer runtimes; unzip pulls seeds apart.
fuzz=(clang libclang-rt-14-dev unzip)
# The README screenshot: a headless X server, a clicking tool and a grabber.
screenshot=(xvfb xauth xdotool x11-apps imagemagick fonts-noto-cjk)
# Workbook fixtures: libxlsxwriter writes them, LibreOffice Calc converts to .xls.
# GNU time reads peak memory. The peers come from npm and run on Node.js, which
# is only installed when there is no npm at all (a NodeSource Node.js bundles it).
bench=(libbenchmark-dev libxlsxwriter-dev libreoffice-calc-nogui time)

wanted=()
for group in "${@:-build}"; do
    case "$group" in
        build) wanted+=("${build[@]}") ;;
        run) wanted+=("${build[@]}" "${run[@]}") ;;
        test) wanted+=("${build[@]}" "${test[@]}") ;;
        bench) wanted+=("${build[@]}" "${bench[@]}") ;;
        screenshot) wanted+=("${build[@]}" "${run[@]}" "${screenshot[@]}") ;;
        windows) wanted+=("${windows[@]}") ;;
        fuzz) wanted+=("${build[@]}" "${fuzz[@]}") ;;
        package) wanted+=("${build[@]}" "${package[@]}") ;;
        *) echo "unknown group: $group (build, run, test, bench, screenshot, fuzz, package, windows)" >&2; exit 2 ;;
    esac
done

missing=()
for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        [[ " ${missing[*]} " == *" $package "* ]] || missing+=("$package")
    fi
done
if [[ " ${*:-build} " == *" bench "* ]] && ! command -v npm >/dev/null 2>&1; then
    missing+=(nodejs npm)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
