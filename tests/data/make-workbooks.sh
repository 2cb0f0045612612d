#!/usr/bin/env bash
# Rebuilds the workbook fixtures in this folder from the flat ODS sources in
# src/ with LibreOffice Calc (libreoffice-calc-nogui):
#   cases.xlsx / cases.xls          the same sheets as .xlsx and BIFF8 .xls
#   date1904.xlsx / date1904.xls    a workbook on the 1904 date system
# (LibreOffice no longer writes BIFF5; the tests build their Excel 95 cases
# themselves, and thirdparty/ holds one written by Excel 95.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
convert() { # source filter extension
    local out="$profile/out"
    mkdir -p "$out"
    soffice --headless --norestore "-env:UserInstallation=file://$profile" \
        --convert-to "$3:$2" --outdir "$out" "$1" >/dev/null
    mv "$out/$(basename "${1%.fods}").$3" "$here/$(basename "${1%.fods}")$4.$3"
}
for name in cases date1904; do
    convert "$here/src/$name.fods" "Calc MS Excel 2007 XML" xlsx ""
    convert "$here/src/$name.fods" "MS Excel 97" xls ""
done
ls -l "$here"/*.xls "$here"/*.xlsx
