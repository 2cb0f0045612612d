#!/usr/bin/env bash
# Makes the two Windows downloads from a cross-built Rowquill:
#   <dist-dir>/rowquill-<version>-windows-x64.zip   unpack anywhere and run
#   <dist-dir>/rowquill-<version>-setup-x64.exe     the installer (installer.nsi)
# Both hold the same folder: the two programs, the DLLs they load (found from
# their PE imports, not from a list), Qt's plugins and Chinese translations,
# the icon, a read-me and the licences of everything inside.
#
# Usage: scripts/windows/package.sh <build-dir> <dist-dir>
# The Qt and the libraries linked are those of scripts/windows/build-deps.sh
# ($ROWQUILL_WINDOWS_CACHE, default ~/.cache/rowquill-windows).
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 <build-dir> <dist-dir>" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
dist=$(cd "$2" && pwd)

host=x86_64-w64-mingw32
objdump=$host-objdump
strip=$host-strip
cxx=$host-g++-posix
# shellcheck source=cache-dir.sh
. "$here/cache-dir.sh"
prefix=$cache/prefix
# The libraries stay as they are while they are packed (build-deps.sh).
mkdir -p "$cache"
exec 9>"$cache/build-deps.lock"
flock -s 9
translations=/usr/share/qt5/translations

die() {
    echo "package.sh: $*" >&2
    exit 1
}

for tool in "$objdump" "$strip" "$cxx" makensis zip; do
    command -v "$tool" >/dev/null || die "$tool is missing (apt-get install binutils-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix nsis zip)"
done

version=$(sed -nE 's/^project\(Rowquill VERSION ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || die "no 'project(Rowquill VERSION x.y.z' line in $root/CMakeLists.txt"
# A build configured from older sources would be shipped under the new number.
if [ -f "$build/CMakeCache.txt" ]; then
    configured_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
    [ -z "$configured_version" ] || [ "$configured_version" = "$version" ] ||
        die "$build was configured for version $configured_version but the sources say $version: build it again"
    qt_core_dir=$(sed -n 's/^Qt5Core_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
fi
# The Qt the build linked, else build-deps.sh's.
if [ -n "${qt_core_dir:-}" ] && [ -d "$qt_core_dir" ]; then
    qt=$(cd "$qt_core_dir/../../.." && pwd)
else
    qt=$prefix/qt
fi
[ -f "$qt/bin/Qt5Core.dll" ] || die "no Qt5Core.dll in $qt/bin (scripts/windows/build-deps.sh qtbase builds it)"

for program in rowquill.exe rowquill-cli.exe; do
    [ -f "$build/bin/$program" ] || die "$build/bin/$program is missing: build Rowquill for Windows first"
done

# Where a DLL the programs import may come from, in this order: Qt, then the
# runtime of the compiler that built them (the posix-threads one: the win32
# variant's libstdc++ is another library under the same name).
runtime_dir() {
    local path
    path=$("$cxx" -print-file-name="$1")
    [ "${path#/}" != "$path" ] && [ -f "$path" ] || die "$cxx does not know where $1 is"
    (cd "$(dirname "$path")" && pwd -P)
}
# Then build-deps.sh's prefix, should a library there be built as a DLL.
search_dirs=("$qt/bin" "$(runtime_dir libstdc++-6.dll)" "$(runtime_dir libwinpthread-1.dll)")
[ ! -d "$prefix/bin" ] || search_dirs+=("$prefix/bin")

# Windows' own DLLs are those MinGW-w64 has an import library for.
mingw_lib=/usr/$host/lib
is_windows_dll() {
    local base=${1,,}
    base=${base%.dll}
    [ -f "$mingw_lib/lib$base.a" ]
}

# What must never be imported: the Universal CRT and the API sets (Windows 7
# has neither unless updated; the programs use msvcrt), Visual C++'s runtimes,
# and DLLs that came after Windows 7.
is_refused_dll() {
    case ${1,,} in
    ucrtbase.dll | api-ms-win-* | ext-ms-* | vcruntime*.dll | msvcp*.dll | msvcr[0-9]*.dll | concrt*.dll) return 0 ;;
    shcore.dll | d3d12.dll | dcomp.dll | windows.*.dll) return 0 ;;
    esac
    return 1
}
# Functions Windows 7 lacks that toolchains and libraries are known to pull in
# (kernel32's newer calls, user32's per-monitor DPI and pointer input; Qt
# looks those up at run time, so a static import means something changed).
newer_functions='GetSystemTimePreciseAsFileTime|WaitOnAddress|WakeByAddressSingle|WakeByAddressAll|CreateFile2|CopyFile2|GetCurrentThreadStackLimits|SetThreadDescription|GetThreadDescription|InitializeSynchronizationBarrier|EnterSynchronizationBarrier|PrefetchVirtualMemory|GetOverlappedResultEx|GetCurrentPackageFullName|GetCurrentPackageId|GetPackageFamilyName|CreateFileMappingFromApp|MapViewOfFileFromApp|VirtualAllocFromApp|GetDpiForWindow|GetDpiForSystem|SetProcessDpiAwarenessContext|SetThreadDpiAwarenessContext|GetThreadDpiAwarenessContext|AdjustWindowRectExForDpi|EnableNonClientDpiScaling|GetSystemMetricsForDpi|SystemParametersInfoForDpi|GetPointerType|GetPointerInfo|GetPointerFrameInfo|GetPointerPenInfo|EnableMouseInPointer|SetDisplayAutoRotationPreferences|GetDisplayAutoRotationPreferences'

find_dll() {
    local dir found
    for dir in "${search_dirs[@]}"; do
        found=$(find "$dir" -maxdepth 1 -type f -iname "$1" -print -quit)
        if [ -n "$found" ]; then
            echo "$found"
            return 0
        fi
    done
    return 1
}

problems=()
declare -A shipped=() # lower-case DLL name -> its source file
declare -A windows_dlls=()

# Checks one PE file and queues the DLLs it needs; $1 is its path, $2 how it is named in messages.
examine() {
    local file=$1 name=$2 header dll found subsystem major minor
    header=$("$objdump" -p "$file") || die "$objdump cannot read $file"
    grep -q 'file format pei-x86-64' <<<"$header" || problems+=("$name is not a 64-bit Windows program or DLL")
    # Windows 7 is 6.1: a higher subsystem version would not load there.
    major=$(awk '$1 == "MajorSubsystemVersion" {print $2}' <<<"$header")
    minor=$(awk '$1 == "MinorSubsystemVersion" {print $2}' <<<"$header")
    if [ -n "$major" ] && { [ "$major" -gt 6 ] || { [ "$major" -eq 6 ] && [ "${minor:-0}" -gt 1 ]; }; }; then
        problems+=("$name needs Windows $major.$minor (subsystem version), newer than Windows 7")
    fi
    subsystem=$(awk '$1 == "Subsystem" {print $2}' <<<"$header")
    case $name in
    rowquill.exe) [ "$subsystem" = 00000002 ] || problems+=("rowquill.exe is not a GUI program (subsystem $subsystem): it would open a console") ;;
    rowquill-cli.exe) [ "$subsystem" = 00000003 ] || problems+=("rowquill-cli.exe is not a console program (subsystem $subsystem)") ;;
    esac
    if grep -qwE "$newer_functions" <<<"$header"; then
        problems+=("$name calls $(grep -owE "$newer_functions" <<<"$header" | sort -u | tr '\n' ' ')which Windows 7 lacks")
    fi
    while read -r dll; do
        [ -n "$dll" ] || continue
        if is_refused_dll "$dll"; then
            problems+=("$name imports $dll, which Windows 7 lacks (or which is not the msvcrt runtime the build must use)")
        elif [ -n "${shipped[${dll,,}]:-}" ]; then
            :
        elif found=$(find_dll "$dll"); then
            shipped[${dll,,}]=$found
            examine "$found" "$(basename "$found")"
        elif is_windows_dll "$dll"; then
            windows_dlls[${dll,,}]=1
        else
            problems+=("$name imports $dll, found in none of: ${search_dirs[*]}")
        fi
    done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$header")
}

# Qt's plugins the window loads. qico reads icon.ico, which the window takes its
# icon from through QIcon; the theme's PNGs need no plugin, and photos (JPEG) go
# through libjpeg-turbo inside the engine, never through Qt, so qjpeg stays out.
plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qico.dll)
for plugin in "${plugins[@]}"; do
    [ -f "$qt/plugins/$plugin" ] || die "Qt plugin $plugin is missing from $qt/plugins"
done

examine "$build/bin/rowquill.exe" rowquill.exe
examine "$build/bin/rowquill-cli.exe" rowquill-cli.exe
for plugin in "${plugins[@]}"; do
    examine "$qt/plugins/$plugin" "$plugin"
done
for needed in qt5core.dll qt5gui.dll qt5widgets.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    [ -n "${shipped[$needed]:-}" ] || problems+=("nothing imports $needed: the programs were not built as expected")
done
if [ ${#problems[@]} -gt 0 ]; then
    printf 'package.sh: %s\n' "${problems[@]}" >&2
    exit 1
fi

# The licences: Debian's copyright file of each source package built (their
# sources stay in the cache), and the full texts they point to.
source_copyright() {
    local file
    file=$(find "$cache/src/$1" -mindepth 3 -maxdepth 3 -path '*/debian/copyright' -print -quit 2>/dev/null)
    [ -n "$file" ] || die "no debian/copyright of $1 under $cache/src (scripts/windows/build-deps.sh fetches it)"
    echo "$file"
}
built_version() {
    local stamp=$prefix/.built/$1
    [ -f "$stamp" ] || die "$stamp is missing: scripts/windows/build-deps.sh $1"
    cut -d' ' -f2 "$stamp"
}
installed_version() {
    dpkg-query -W -f '${Version}' "$1" 2>/dev/null || die "$1 is not installed"
}

# The Chinese texts of Qt's own dialogs. The window loads qtbase_zh_CN from
# translations/ beside it. Debian's qt_zh_CN.qm only names the catalogues of
# four modules (qtbase, qtscript, qtmultimedia, qtxmlpatterns) and does not
# load without all of them, so it would add nothing here.
[ -f "$translations/qtbase_zh_CN.qm" ] || die "$translations/qtbase_zh_CN.qm is missing (apt-get install qttranslations5-l10n)"
qt_version=$(sed -nE 's/^#define QT_VERSION_STR +"([0-9.]+)".*/\1/p' "$qt/include/QtCore/qconfig.h")
[ -n "$qt_version" ] || die "no QT_VERSION_STR in $qt/include/QtCore/qconfig.h"
translations_version=$(installed_version qttranslations5-l10n)
if [ "${qt_version%.*}" != "$(cut -d. -f1,2 <<<"$translations_version")" ]; then
    die "Qt is $qt_version but the translations are from qttranslations5-l10n $translations_version"
fi

# Windows' Notepad before Windows 10 reads neither LF line ends nor UTF-8 without a mark.
windows_text() {
    {
        printf '\xef\xbb\xbf'
        sed 's/\r$//; s/$/\r/' "$1"
    } >"$2"
}

stage_root=$(mktemp -d)
trap 'rm -rf "$stage_root"' EXIT
top=rowquill-$version
stage=$stage_root/$top
mkdir -p "$stage/translations" "$stage/licenses/common-licenses"

# strip writes the time it runs as the PE header's link time unless told one;
# the linker's own is kept, which also keeps a crash dump matching the
# unstripped file.
strip_pe() {
    local header_offset link_time
    header_offset=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
    link_time=$(od -An -t u4 -j $((header_offset + 8)) -N 4 "$1" | tr -d ' ')
    SOURCE_DATE_EPOCH=$link_time "$strip" -o "$2" "$1"
}
for program in rowquill.exe rowquill-cli.exe; do
    strip_pe "$build/bin/$program" "$stage/$program"
done
for dll in "${!shipped[@]}"; do
    strip_pe "${shipped[$dll]}" "$stage/$(basename "${shipped[$dll]}")"
done
for plugin in "${plugins[@]}"; do
    mkdir -p "$stage/plugins/$(dirname "$plugin")"
    strip_pe "$qt/plugins/$plugin" "$stage/plugins/$plugin"
done
# Qt looks in the compiled-in paths of the build machine unless told
# otherwise; everything it needs is in this folder.
printf '[Paths]\r\nPrefix = .\r\nPlugins = plugins\r\nTranslations = translations\r\n' >"$stage/qt.conf"
cp "$translations/qtbase_zh_CN.qm" "$stage/translations/"
cp "$root/resources/icon.ico" "$stage/icon.ico"

sed "s/@VERSION@/$version/g" "$here/README.txt.in" >"$stage_root/README.txt"
windows_text "$stage_root/README.txt" "$stage/README.txt"
windows_text "$root/docs/changelog" "$stage/CHANGES.txt"

# Rowquill's own terms are the licence paragraph of docs/copyright; its last
# paragraph speaks of the Debian package, which links the libraries as
# separate packages, so the notice below says what this folder holds instead.
terms=$(awk '/^License: /{on=1; next} on && /^ \.$/{exit} on{sub(/^ /, ""); print}' "$root/docs/copyright")
holder=$(sed -n 's/^Copyright: //p' "$root/docs/copyright" | head -n 1)
[ -n "$terms" ] && [ -n "$holder" ] || die "no Copyright line or License paragraph in $root/docs/copyright"

# Plain assignments, so that a failing look-up stops the script.
declare -A copyright_of=() version_of=()
for name in qtbase zlib libzip pugixml qrencode libjpeg-turbo qpdf; do
    version_of[$name]=$(built_version "$name")
done
copyright_of[qtbase]=$(source_copyright qtbase-opensource-src)
for name in zlib libzip pugixml qrencode libjpeg-turbo qpdf; do
    copyright_of[$name]=$(source_copyright "$name")
done
copyright_of[qttranslations]=/usr/share/doc/qttranslations5-l10n/copyright
copyright_of[gcc-runtime]=/usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright
copyright_of[mingw-w64]=/usr/share/doc/mingw-w64-common/copyright
gcc_runtime_version=$(installed_version gcc-mingw-w64-x86-64-posix-runtime)
mingw_version=$(installed_version mingw-w64-common)
for name in "${!copyright_of[@]}"; do
    [ -f "${copyright_of[$name]}" ] || die "${copyright_of[$name]} is missing"
    windows_text "${copyright_of[$name]}" "$stage/licenses/$name.txt"
done
# shellcheck disable=SC2046 # one name a line
for licence in $(grep -ohE '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]' "${copyright_of[@]}" | sort -u); do
    [ -f "$licence" ] || continue
    windows_text "$(readlink -f "$licence")" "$stage/licenses/common-licenses/$(basename "$licence").txt"
done

cat >"$stage_root/NOTICE.txt" <<EOF
Rowquill $version（Windows 64 位）的许可说明
Licences of Rowquill $version for 64-bit Windows

Rowquill, Copyright $holder
$terms

本文件夹中还有以下第三方组件，各自按其许可证提供；licenses/ 中是 Debian 为所用源码包整理的版权文件，
其中提到的 /usr/share/common-licenses/X 即 licenses/common-licenses/X.txt。
This folder also holds the components below, each under its own licence. licenses/ has Debian's copyright
file of each source package built; /usr/share/common-licenses/X in them is licenses/common-licenses/X.txt.

Qt $qt_version (qtbase, Debian ${version_of[qtbase]})    licenses/qtbase.txt
    Qt5Core.dll, Qt5Gui.dll, Qt5Widgets.dll, plugins/: LGPL-3 (or GPL-2/GPL-3), built with Qt's own copies
    of zlib, libpng, libjpeg, FreeType, HarfBuzz and PCRE2, whose terms are in the same file.
    The source is Debian's qtbase-opensource-src ${version_of[qtbase]}; these DLLs may be replaced with
    another build of the same Qt version.
Qt translations (qttranslations5-l10n $translations_version)    licenses/qttranslations.txt
    translations/qtbase_zh_CN.qm
GCC runtime (gcc-mingw-w64 $gcc_runtime_version)    licenses/gcc-runtime.txt
    libstdc++-6.dll, libgcc_s_seh-1.dll: GPL-3 with the GCC Runtime Library Exception
MinGW-w64 winpthreads (mingw-w64 $mingw_version)    licenses/mingw-w64.txt
    libwinpthread-1.dll

Linked into rowquill.exe and rowquill-cli.exe:
zlib ${version_of[zlib]}    licenses/zlib.txt
libzip ${version_of[libzip]}    licenses/libzip.txt
pugixml ${version_of[pugixml]}    licenses/pugixml.txt
libqrencode ${version_of[qrencode]} (LGPL-2.1)    licenses/qrencode.txt
libjpeg-turbo ${version_of[libjpeg-turbo]}    licenses/libjpeg-turbo.txt
qpdf ${version_of[qpdf]} (Apache-2.0)    licenses/qpdf.txt
EOF
windows_text "$stage_root/NOTICE.txt" "$stage/licenses/README.txt"

# Names go into the zip and the installer as they are: keep them plain.
if find "$stage" -mindepth 1 | sed "s|^$stage/||" | grep -v '^[A-Za-z0-9._+/-]*$'; then
    die "the file names above would not survive the zip or the installer"
fi

# The same inputs give the same zip: fixed modes, the release date of the
# change log as every file's time, entries in byte order, no extra fields.
epoch=${SOURCE_DATE_EPOCH:-$(date -d "$(sed -n 's/^ -- .*>  //p' "$root/docs/changelog" | head -n 1)" +%s)}
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
find "$stage" -type f -name '*.exe' -exec chmod 755 {} +
find "$stage" -exec env TZ=UTC touch -h -d "@$epoch" {} +

zip_file=$dist/rowquill-$version-windows-x64.zip
setup_file=$dist/rowquill-$version-setup-x64.exe
rm -f "$zip_file" "$setup_file"
(cd "$stage_root" && find "$top" | LC_ALL=C sort | TZ=UTC zip -X -q -9 "$zip_file" -@)

makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$setup_file" \
    "$here/installer.nsi" || die "makensis failed"
# The installer (its uninstaller is the same stub) and the NSIS plug-ins it
# unpacks must run on Windows 7 with msvcrt too.
examine "$setup_file" "$(basename "$setup_file")"
for plugin in System nsDialogs UserInfo; do
    examine "/usr/share/nsis/Plugins/amd64-unicode/$plugin.dll" "NSIS's $plugin.dll"
done
if [ ${#problems[@]} -gt 0 ]; then
    rm -f "$setup_file"
    printf 'package.sh: %s\n' "${problems[@]}" >&2
    exit 1
fi

echo "DLLs shipped: $(for dll in "${!shipped[@]}"; do basename "${shipped[$dll]}"; done | LC_ALL=C sort | tr '\n' ' ')"
echo "Windows DLLs imported (programs, installer): $(printf '%s\n' "${!windows_dlls[@]}" | LC_ALL=C sort | tr '\n' ' ')"
for file in "$zip_file" "$setup_file"; do
    echo "$(basename "$file"): $(stat -c %s "$file") bytes, sha256 $(sha256sum "$file" | cut -d' ' -f1)"
done
