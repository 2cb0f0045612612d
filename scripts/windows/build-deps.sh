#!/usr/bin/env bash
# Cross-builds, from Debian's own source packages, the libraries Rowquill links
# on 64-bit Windows: Qt 5 (qtbase), libzip, pugixml, zlib, libqrencode,
# libjpeg-turbo, qpdf, and libxlsxwriter for the tests; Qt's Chinese texts
# beside that Qt. Each is built once into
# a cache outside the checkout and rebuilt only when its Debian version, its
# recipe below or a library it is built on changes.
#
# Usage: scripts/windows/build-deps.sh [library...]   (all when none is named)
# The cache is $ROWQUILL_WINDOWS_CACHE (default ~/.cache/rowquill-windows);
# the libraries land in its prefix/ folder, Qt in prefix/qt.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=cache-dir.sh
. "$here/cache-dir.sh"
prefix=$cache/prefix
jobs=${JOBS:-$(nproc)}
host=x86_64-w64-mingw32
toolchain=$here/mingw-toolchain.cmake
export ROWQUILL_WINDOWS_PREFIX=$prefix
# pkg-config answers for Windows only, never with the build machine's libraries.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:$prefix/share/pkgconfig
export PKG_CONFIG_PATH=
mkdir -p "$prefix/.built" "$cache/src" "$cache/build" "$cache/log"
# One build of the cache at a time; builds that read it (build.sh,
# package.sh) hold the lock shared meanwhile.
exec 9>"$cache/build-deps.lock"
flock 9

# Nothing newer than Windows 7, and nothing that needs more than msvcrt.
win7_flags="-D_WIN32_WINNT=0x0601 -DWINVER=0x0601"

# Debian's source package for each library, and what it is built on.
declare -A source_of=([zlib]=zlib [pugixml]=pugixml [libzip]=libzip [qrencode]=qrencode
                      [libjpeg-turbo]=libjpeg-turbo [qpdf]=qpdf [libxlsxwriter]=libxlsxwriter
                      [qtbase]=qtbase-opensource-src [qttranslations]=qttranslations-opensource-src)
declare -A needs=([qttranslations]=qtbase [libzip]=zlib [qpdf]="zlib libjpeg-turbo" [libxlsxwriter]=zlib)
order=(qtbase qttranslations zlib pugixml libzip qrencode libjpeg-turbo qpdf libxlsxwriter)

# The version `apt-get source` would fetch.
source_version() {
    apt-get source --print-uris -qq "$1" | grep -o "'[^']*\.dsc'" | head -n 1 |
        sed -E "s|.*/${1}_([^/]*)\.dsc'|\1|; s/%2b/+/gi; s/%3a/:/gi"
}

# What a build depends on: the Debian version, the recipe's text and the keys
# of the libraries it links.
declare -A key_of=()
compiler=$($host-g++-posix --version | head -n 1)
build_key() {
    local name=$1 key version
    if [ "$name" = qttranslations ]; then
        version=$(dpkg-query -W -f='${Version}' qttranslations5-l10n) # copied from the installed package
    else
        version=$(source_version "${source_of[$name]}")
    fi
    key="${source_of[$name]} $version $(declare -f "build_${name//-/_}" | sha1sum | cut -c1-12) ($compiler)"
    for dependency in ${needs[$name]:-}; do
        key+=" [${key_of[$dependency]}]"
    done
    key_of[$name]=$key
}

# Fetches and unpacks the Debian source (patches applied) into a fresh folder; prints its path.
fetch_source() {
    local package=$1 folder=$cache/src/$1
    rm -rf "$folder"
    mkdir -p "$folder"
    (cd "$folder" && apt-get source -qq "$package" >"$cache/log/$package-fetch.log" 2>&1) || {
        cat "$cache/log/$package-fetch.log" >&2
        return 1
    }
    find "$folder" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

cmake_configure() {
    local name=$1 source=$2
    shift 2
    rm -rf "$cache/build/$name"
    cmake -S "$source" -B "$cache/build/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
        -DBUILD_SHARED_LIBS=OFF "$@"
}

cmake_build() {
    cmake_configure "$@"
    cmake --build "$cache/build/$1" -j "$jobs"
    cmake --install "$cache/build/$1"
}

build_zlib() {
    # Static, as every library here is linked into the programs. Debian's
    # source lacks the resource file the shared library's build needs, and the
    # library must be found as -lz.
    local source
    source=$(fetch_source zlib)
    local build=$cache/build/zlib
    rm -rf "$build"
    mkdir -p "$build"
    (
        cd "$source"
        for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
            $host-gcc-posix -O2 $win7_flags -c "$c.c" -o "$build/$c.o"
        done
    )
    mkdir -p "$prefix/lib" "$prefix/include"
    rm -f "$prefix/lib/libz.a"
    $host-gcc-ar-posix rcs "$prefix/lib/libz.a" "$build"/*.o
    cp "$source/zlib.h" "$source/zconf.h" "$prefix/include/"
}

build_pugixml() {
    cmake_build pugixml "$(fetch_source pugixml)" -DPUGIXML_BUILD_TESTS=OFF
}

build_libzip() {
    cmake_build libzip "$(fetch_source libzip)" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
        -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_COMMONCRYPTO=OFF \
        -DENABLE_WINDOWS_CRYPTO=ON -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

build_qrencode() {
    # A DLL: its licence (LGPL 2.1) lets users put their own build in its place.
    rm -f "$prefix/lib/libqrencode.a"
    cmake_build qrencode "$(fetch_source qrencode)" -DWITH_TOOLS=OFF -DWITH_TESTS=OFF -DBUILD_SHARED_LIBS=ON
    # Its install puts the DLL with the import library; programs find it in bin/.
    mkdir -p "$prefix/bin"
    mv "$prefix/lib/libqrencode.dll" "$prefix/bin/"
}

build_libjpeg_turbo() {
    cmake_build libjpeg-turbo "$(fetch_source libjpeg-turbo)" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
        -DWITH_TURBOJPEG=ON -DREQUIRE_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm
}

build_qpdf() {
    local source
    source=$(fetch_source qpdf)
    # The Windows library is named for a case-insensitive file system.
    grep -rl 'Advapi32' "$source" --include=CMakeLists.txt | xargs -r sed -i 's/\bAdvapi32\b/advapi32/g'
    cmake_configure qpdf "$source" -DBUILD_STATIC_LIBS=ON -DREQUIRE_CRYPTO_NATIVE=ON -DUSE_IMPLICIT_CRYPTO=OFF \
        -DBUILD_DOC=OFF -DINSTALL_EXAMPLES=OFF -DINSTALL_MANUAL=OFF -DINSTALL_CMAKE_PACKAGE=OFF \
        -DINSTALL_PKGCONFIG=OFF -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
    # The library and its headers only: its programs and tests are not needed.
    cmake --build "$cache/build/qpdf" -j "$jobs" --target libqpdf
    cmake --install "$cache/build/qpdf" --component dev
}

build_libxlsxwriter() {
    local source
    source=$(fetch_source libxlsxwriter)
    # Its files are opened through the wide-character API on every Windows
    # compiler, not only MSVC, so paths outside the ANSI code page work.
    # (It hides _WIN32 from itself under MinGW and builds the Windows zip
    # file functions for MSVC alone.)
    perl -0pi -e 's/#ifdef __MINGW32__\n#undef _WIN32\n#endif\n//g' "$source/src/utility.c" "$source/src/packager.c"
    perl -0pi -e 's/if\(MSVC\)(\s*list\(APPEND LXW_SOURCES third_party\/minizip\/iowin32\.c\))/if(WIN32)$1/' "$source/CMakeLists.txt"
    ! grep -q '#undef _WIN32' "$source/src/utility.c" "$source/src/packager.c"
    grep -q 'if(WIN32)' "$source/CMakeLists.txt"
    cmake_build libxlsxwriter "$source" -DUSE_SYSTEM_MINIZIP=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
        -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
}

build_qtbase() {
    local source
    source=$(fetch_source qtbase-opensource-src)
    local build=$cache/build/qtbase
    rm -rf "$build" "$prefix/qt"
    mkdir -p "$build"
    # Qt names its compilers by the prefix alone, which the alternatives
    # system may point at MinGW's win32-threads variant: the posix one, which
    # everything else here is built with and whose runtime ships, comes first.
    local tools=$cache/build/posix-tools
    rm -rf "$tools"
    mkdir -p "$tools"
    for tool in gcc g++ c++ cpp; do
        ln -s "$(command -v $host-$tool-posix)" "$tools/$host-$tool"
    done
    # Debian's source drops 3rdparty/wintab (tablet events) and sqlite.
    (
        export PATH="$tools:$PATH"
        cd "$build"
        "$source/configure" -prefix "$prefix/qt" -xplatform win32-g++ -device-option CROSS_COMPILE=$host- \
            -release -shared -opensource -confirm-license -nomake examples -nomake tests \
            -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype -opengl desktop \
            -no-dbus -no-icu -no-openssl -no-feature-tabletevent -no-sql-sqlite -no-sql-odbc \
            -no-sql-psql -no-sql-mysql -no-sql-db2 -no-sql-ibase -no-sql-oci -no-sql-sqlite2 -no-sql-tds \
            -make libs -make tools -silent
        make -j "$jobs"
        make install
    )
}

build_qttranslations() {
    # Qt's Chinese texts in Qt's own folder, as an installed Qt has them: the
    # catalogues are the same for every platform, Debian's of this Qt version.
    mkdir -p "$prefix/qt/translations"
    cp /usr/share/qt5/translations/qtbase_zh_CN.qm /usr/share/qt5/translations/qt_zh_CN.qm "$prefix/qt/translations/"
}

wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=("${order[@]}")
for name in "${order[@]}"; do
    build_key "$name"
    [[ " ${wanted[*]} " == *" $name "* ]] || continue
    stamp=$prefix/.built/$name
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${key_of[$name]}" ]; then
        continue
    fi
    echo "== cross-building $name (${key_of[$name]%% \[*}) for Windows; log: $cache/log/$name.log"
    rm -f "$stamp"
    start=$SECONDS
    # A subshell of its own, not a condition, so that `set -e` holds inside.
    set +e
    (set -e; "build_${name//-/_}") >"$cache/log/$name.log" 2>&1
    status=$?
    set -e
    if [ $status -ne 0 ]; then
        tail -n 40 "$cache/log/$name.log" >&2
        echo "cross-building $name failed (whole log: $cache/log/$name.log)" >&2
        exit 1
    fi
    echo "${key_of[$name]}" >"$stamp"
    echo "   $name built in $((SECONDS - start)) s"
done
