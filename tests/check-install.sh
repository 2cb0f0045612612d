#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that everything a
# desktop needs arrived with the manuals, that the desktop entry and metainfo
# validate, and that the program and the metainfo carry the project's version.
set -euo pipefail
build=$1
version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
id=org.example.Rowquill
expected=(
    bin/rowquill bin/rowquill-cli share/rowquill/icon.ico
    share/applications/$id.desktop share/metainfo/$id.metainfo.xml
    share/icons/hicolor/scalable/apps/$id.svg
    share/man/man1/rowquill.1.gz share/man/man1/rowquill-cli.1.gz
    share/doc/rowquill/copyright share/doc/rowquill/changelog.gz
)
for size in 16 32 48 64 128 256; do expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png"); done
for file in "${expected[@]}"; do
    [ -f "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
[ -x "$prefix/bin/rowquill" ] && [ -x "$prefix/bin/rowquill-cli" ]
desktop-file-validate "$prefix/share/applications/$id.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" >/dev/null
[ "$("$prefix/bin/rowquill-cli" --version)" = "Rowquill $version" ]
grep -q "<release version=\"$version\"" "$prefix/share/metainfo/$id.metainfo.xml"
echo "installed ${#expected[@]} files"
