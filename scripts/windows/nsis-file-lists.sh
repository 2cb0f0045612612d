#!/usr/bin/env bash
# Writes, for installer.nsi, what it installs from a staged folder and what its
# uninstaller removes again: file by file, so that uninstalling never takes
# anything the user put in the folder, whatever folder they chose.
#
# Usage: nsis-file-lists.sh <stage-dir> <output.nsh>
# The output defines INSTALLED_SIZE_KB and the macros InstallFiles and UninstallFiles.
set -euo pipefail

stage=$(cd "$1" && pwd)
out=$2

cd "$stage"
files=$(find . -mindepth 1 -type f | sed 's|^\./||' | LC_ALL=C sort)
dirs=$(find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort)
[ -n "$files" ] || {
    echo "nsis-file-lists.sh: $stage is empty" >&2
    exit 1
}
# NSIS would read $, quotes and backquotes in a name as its own syntax.
if grep -n '[$"`'"'"'\\]' <<<"$files$dirs"; then
    echo "nsis-file-lists.sh: the names above cannot be written into the installer script" >&2
    exit 1
fi

windows() { tr / '\\' <<<"$1"; }

{
    bytes=$(xargs -d '\n' stat -c %s <<<"$files" | awk '{total += $1} END {print total}')
    echo "!define INSTALLED_SIZE_KB $(((bytes + 1023) / 1024))"
    echo
    echo '!macro InstallFiles'
    current=
    while read -r file; do
        dir=$(dirname "$file")
        if [ "$dir" != "$current" ]; then
            if [ "$dir" = . ]; then
                echo '    SetOutPath "$INSTDIR"'
            else
                echo "    SetOutPath \"\$INSTDIR\\$(windows "$dir")\""
            fi
            current=$dir
        fi
        echo "    File \"$stage/$file\""
    done <<<"$(awk -F/ '{print NF "\t" $0}' <<<"$files" | sort -t$'\t' -k1,1n -k2 | cut -f2)"
    echo '    SetOutPath "$INSTDIR"'
    echo '!macroend'
    echo
    echo '!macro UninstallFiles'
    while read -r file; do
        echo "    Delete \"\$INSTDIR\\$(windows "$file")\""
    done <<<"$files"
    # Deepest first; a folder still holding something of the user's stays.
    if [ -n "$dirs" ]; then
        while read -r dir; do
            echo "    RMDir \"\$INSTDIR\\$(windows "$dir")\""
        done <<<"$(LC_ALL=C sort -r <<<"$dirs")"
    fi
    echo '!macroend'
} >"$out"
