#!/usr/bin/env bash
# Draws the sample photos in 照片/ with ImageMagick: a plain avatar (a round
# head over rounded shoulders) on a coloured background, one per person in
# 工作证名单. 王五 is a PNG at 5:7, the others JPEGs at 3:4, so the badge
# shows both kinds of file and a photo whose shape differs from its frame.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/照片"
# avatar 文件 宽 高 背景色 人像色 衣领色
avatar() {
    local file=$1 w=$2 h=$3 bg=$4 fg=$5 collar=$6
    local cx=$((w / 2)) head=$((w * 22 / 100)) top=$((h * 16 / 100))
    local cy=$((top + head))
    local body=$((cy + head + h * 5 / 100))
    convert -size "${w}x${h}" "xc:$bg" \
        -fill "$fg" -draw "circle $cx,$cy $cx,$((cy - head))" \
        -draw "roundrectangle $((w * 17 / 100)),$body $((w * 83 / 100)),$((h + w * 30 / 100)) $((w * 30 / 100)),$((w * 30 / 100))" \
        -fill "$collar" -draw "polygon $((cx - w * 9 / 100)),$body $((cx + w * 9 / 100)),$body $cx,$((body + h * 12 / 100))" \
        -strip "${@:7}" "$file"
}
avatar "$here/照片/张三.jpg" 300 400 '#dbe7f4' '#4f79a8' '#f4f7fb' -sampling-factor 4:2:0 -quality 85
avatar "$here/照片/李四.jpg" 300 400 '#dff0e3' '#4e8a5f' '#f5faf6' -sampling-factor 4:2:0 -quality 85
avatar "$here/照片/王五.png" 300 420 '#f7e6da' '#b0643c' '#fdf6f1' -depth 8 -colors 16
ls -l "$here/照片"
