#!/usr/bin/env bash
# Takes docs/screenshot.png for the README: the window under a headless X
# server with the sample workbook and templates from examples/ loaded by
# clicking the add buttons and typing into the file dialogs. The samples are
# copied to a folder an office user would have ("/home/张三/文档/Rowquill 示例";
# SCREENSHOT_HOME picks another home), so the picture shows no build machine's
# paths. Only a folder this script made is removed afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh screenshot
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DROWQUILL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release >/dev/null

samples="${SCREENSHOT_HOME:-/home/张三}/文档/Rowquill 示例"
if [ -e "$samples" ]; then
    echo "$samples already exists; choose another SCREENSHOT_HOME" >&2
    exit 1
fi
made=$(dirname "$(dirname "$samples")")
[ -e "$made" ] && made="$samples"
mkdir -p "$samples"
cp examples/员工名单.xlsx examples/录用通知模板.docx examples/荣誉证书模板.docx "$samples/"

display=:97
Xvfb "$display" -screen 0 1280x960x24 >/dev/null 2>&1 &
xvfb=$!
app=
trap 'kill "$app" "$xvfb" 2>/dev/null || true; rm -rf "$made"' EXIT
export DISPLAY=$display
sleep 1
build/release/bin/rowquill >/dev/null 2>&1 &
app=$!
window=$(xdotool search --sync --name '^Rowquill$' | head -1)
sleep 1
# Where the window was placed (centred on the screen): clicks and the crop
# are relative to it.
eval "$(xdotool getwindowgeometry --shell "$window")"
left=$X
top=$Y

# The two add buttons, from the window's top left.
load() { # x y path
    xdotool mousemove $((left + $1)) $((top + $2)) click 1
    chooser=$(xdotool search --sync --onlyvisible --name '^选择' | head -1)
    sleep 1
    xdotool windowfocus --sync "$chooser"
    sleep 0.5
    xdotool type --delay 15 "$3"
    sleep 0.5
    xdotool key Return
    # Until the chooser has gone and the file is loaded.
    for _ in $(seq 1 50); do
        xdotool search --onlyvisible --name '^选择' >/dev/null || break
        sleep 0.2
    done
    sleep 1.5
}
load 140 669 "$samples/员工名单.xlsx"
load 140 714 "$samples/录用通知模板.docx"
# The certificate's name sits in a text box: the template check's line shows.
load 140 714 "$samples/荣誉证书模板.docx"
# The settings scrolled to the template group and its check line.
xdotool mousemove $((left + 740)) $((top + 600))
for _ in 1 2 3; do
    xdotool click 5
    sleep 0.2
done
xdotool mousemove $((left + WIDTH + 20)) $((top + HEIGHT - 20))
sleep 0.5
xwd -root -silent | convert xwd:- -crop "${WIDTH}x${HEIGHT}+${left}+${top}" +repage docs/screenshot.png
echo "wrote docs/screenshot.png"
