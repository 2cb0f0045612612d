#!/usr/bin/env bash
# Rebuilds the sample files from src/ with LibreOffice (Writer and Calc):
#   录用通知模板.docx  an offer letter: placeholders in text, a table, the header
#                     and the footer, and [姓名] split across two formats
#   荣誉证书模板.docx  a certificate whose name sits in a text box: the template
#                     check reports it, and filling every place fills it
#   员工名单.xlsx      five people whose columns match the templates
#   工作证模板.docx    a staff badge with two pictures: the photo (alternative
#                     text [照片], in a table cell, in line with the text)
#                     and a QR code ([二维码:核验网址], beside the text)
#   工作证名单.xlsx    three people whose 照片 cells name files in 照片/
#                     (drawn by make-photos.sh)
#   报价单模板.docx    a quotation whose table repeats a row per line of the
#                     sheet 报价明细 ([报价明细.品名] ...), under a header row
#                     that repeats on every page
#   报价单.xlsx        客户 (three quotations) and 报价明细 (their lines: 4,
#                     30 across two pages, and 2), linked by 报价单号
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
run() { soffice --headless --norestore "-env:UserInstallation=file://$profile" "$@" >/dev/null; }
run --convert-to docx:"MS Word 2007 XML" --outdir "$here" "$here/src/录用通知模板.fodt"
run --convert-to docx:"MS Word 2007 XML" --outdir "$here" "$here/src/荣誉证书模板.fodt"
run --convert-to docx:"MS Word 2007 XML" --outdir "$here" "$here/src/工作证模板.fodt"
run --convert-to docx:"MS Word 2007 XML" --outdir "$here" "$here/src/报价单模板.fodt"
run --convert-to xlsx:"Calc MS Excel 2007 XML" --outdir "$here" "$here/src/员工名单.fods"
run --convert-to xlsx:"Calc MS Excel 2007 XML" --outdir "$here" "$here/src/工作证名单.fods"
run --convert-to xlsx:"Calc MS Excel 2007 XML" --outdir "$here" "$here/src/报价单.fods"
"$here/make-photos.sh" >/dev/null
ls -l "$here"/*.docx "$here"/*.xlsx "$here"/照片/*
