#!/usr/bin/env bash
# Generates from every example with the Linux rowquill-cli and with the
# Windows one under wine, and compares what they wrote: the same files, byte
# for byte (the two builds deflate alike), each a sound zip; where bytes
# differ, the entries that differ are named. The examples are copied into a folder whose path
# holds Chinese and spaces, and the Windows program is given it both as
# Z:\... and as /... paths.
# Usage: scripts/windows/compare-outputs.sh <linux rowquill-cli> <windows rowquill-cli.exe>
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
linux_cli=$1
windows_cli=$2
# shellcheck source=cache-dir.sh
. "$here/cache-dir.sh"
# shellcheck source=wine-env.sh
. "$here/wine-env.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
examples="$work/示例 文件夹/例子 一"
mkdir -p "$examples"
cp -r "$root/examples/." "$examples/"

# name | the arguments after "generate", with @ standing for the examples' folder
cases=(
    "offer|--data @/员工名单.xlsx --template @/录用通知模板.docx"
    "offer by sequence|--data @/员工名单.xlsx --template @/录用通知模板.docx --naming sequence"
    "certificate, every place|--data @/员工名单.xlsx --template @/荣誉证书模板.docx --all-parts --yes"
    "merged|--data @/员工名单.xlsx --template @/录用通知模板.docx --merge"
    "photos and QR codes|--data @/工作证名单.xlsx --template @/工作证模板.docx"
    "photos merged|--data @/工作证名单.xlsx --template @/工作证模板.docx --merge"
    "detail rows|--data @/报价单.xlsx --template @/报价单模板.docx"
    "detail rows merged|--data @/报价单.xlsx --template @/报价单模板.docx --merge"
)

failures=0
compared=0
for entry in "${cases[@]}"; do
    name=${entry%%|*}
    arguments=${entry#*|}
    for form in unix windows; do
        out_linux="$work/linux/$name"
        out_windows="$work/windows/$name $form"
        mkdir -p "$out_linux" "$out_windows"
        read -r -a words <<<"$arguments"
        linux_args=()
        windows_args=()
        for word in "${words[@]}"; do
            linux_args+=("${word//@/$examples}")
            if [ "$form" = windows ] && [[ $word == *@* ]]; then
                windows_args+=("$(windows_path "${word//@/$examples}")")
            else
                windows_args+=("${word//@/$examples}")
            fi
        done
        if [ "$form" = windows ]; then
            windows_out_arg=$(windows_path "$out_windows")
        else
            windows_out_arg=$out_windows
        fi
        if [ "$form" = unix ]; then
            "$linux_cli" generate "${linux_args[@]}" --output "$out_linux" >"$work/linux.log" 2>&1 || {
                echo "FAIL $name: the Linux program failed"; cat "$work/linux.log"; failures=$((failures + 1)); continue; }
        fi
        wine "$windows_cli" generate "${windows_args[@]}" --output "$windows_out_arg" >"$work/windows.log" 2>&1 </dev/null || {
            echo "FAIL $name ($form paths): the Windows program failed"; cat "$work/windows.log"; failures=$((failures + 1)); continue; }
        linux_files=$(cd "$out_linux" && find . -type f | sort)
        windows_files=$(cd "$out_windows" && find . -type f | sort)
        if [ -z "$linux_files" ]; then
            echo "FAIL $name: the Linux program wrote nothing"
            failures=$((failures + 1))
            continue
        fi
        if [ "$linux_files" != "$windows_files" ]; then
            echo "FAIL $name ($form paths): different files"
            diff <(echo "$linux_files") <(echo "$windows_files") || true
            failures=$((failures + 1))
            continue
        fi
        same=true
        while IFS= read -r file; do
            [ -n "$file" ] || continue
            compared=$((compared + 1))
            if ! unzip -tqq "$out_windows/$file" >/dev/null 2>&1; then
                echo "FAIL $name ($form paths): $file from Windows is not a sound zip (unzip -t)"
                same=false
                continue
            fi
            cmp -s "$out_linux/$file" "$out_windows/$file" && continue
            same=false
            echo "FAIL $name ($form paths): $file differs from Linux's"
            # Say where: entry for entry.
            entries_linux=$(unzip -Z1 "$out_linux/$file" 2>/dev/null || echo "(not a zip)")
            entries_windows=$(unzip -Z1 "$out_windows/$file" 2>/dev/null || echo "(not a zip)")
            if [ "$entries_linux" != "$entries_windows" ]; then
                echo "FAIL $name ($form paths): $file holds other entries"
                same=false
                continue
            fi
            while IFS= read -r part; do
                if ! cmp -s <(unzip -p "$out_linux/$file" "$part") <(unzip -p "$out_windows/$file" "$part"); then
                    echo "     $part differs"
                fi
            done <<<"$entries_linux"
        done <<<"$linux_files"
        $same || failures=$((failures + 1))
        $same && echo "ok   $name ($form paths): $(echo "$linux_files" | wc -l) files, the same bytes as on Linux"
    done
done
echo "compared $compared files; $failures cases differ"
[ "$failures" -eq 0 ]
