#!/usr/bin/env bash
# Rebuilds the .docx fixtures in this folder from the flat ODF sources in src/
# with LibreOffice, so the documents come from a real word processor:
#   contract.docx  two pages, ten placeholders (two split by formatting),
#                  a 4x6 table, default header and footer
#   notice.docx    a different first-page header, a placeholder only there
#   merge.docx     one page with what merging must keep apart per copy: a
#                  bookmark, a footnote, a numbered list, a picture, a text
#                  box, placeholders in header and footer, "第 X 页 共 Y 页"
#   contract.doc   the contract in the legacy Word 97 format
# Usage: tests/data/make-templates.sh   (needs soffice: libreoffice-writer)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
for source in "$here"/src/*.fodt; do
    soffice --headless --norestore "-env:UserInstallation=file://$profile" \
        --convert-to docx:"MS Word 2007 XML" --outdir "$here" "$source" >/dev/null
done
soffice --headless --norestore "-env:UserInstallation=file://$profile" \
    --convert-to doc:"MS Word 97" --outdir "$here" "$here/src/contract.fodt" >/dev/null
ls -l "$here"/*.docx "$here"/*.doc
