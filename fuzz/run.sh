#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan + UBSan + libFuzzer) and runs each
# for the given number of seconds: fuzz/run.sh SECONDS [xlsx|xls|docx|format|picture|pdf ...]
# Seeds come from tests/data and examples/ (PDFs of them when LibreOffice is
# installed); findings are left in build/fuzz/findings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(xlsx xls docx format picture pdf)
build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DROWQUILL_FUZZ=ON -DROWQUILL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_xlsx fuzz_xls fuzz_docx fuzz_format fuzz_picture fuzz_pdf >/dev/null

seed() { # target files...
    local dir="$build/corpus/$1"
    shift
    mkdir -p "$dir"
    for file in "$@"; do cp -n "$file" "$dir/" 2>/dev/null || true; done
}
shopt -s nullglob
seed xlsx "$root"/tests/data/*.xlsx "$root"/tests/data/thirdparty/*.xlsx "$root"/examples/*.xlsx
seed xls "$root"/tests/data/*.xls "$root"/tests/data/thirdparty/*.xls
seed docx "$root"/tests/data/*.docx "$root"/tests/data/thirdparty/*.docx "$root"/examples/*.docx
# Number formats: eight bytes of a number, then a code.
mkdir -p "$build/corpus/format"
i=0
for code in 'General' '#,##0.00' '0.0%' '0.00E+00' '# ??/??' 'yyyy"年"m"月"d"日"' '[h]:mm:ss' \
    '上午/下午h"时"mm"分"' '[DBNum1][$-804]General' '_(* #,##0_);_(* (#,##0);_(* "-"_);_(@_)' '[>=1000]0,"K";0'; do
    { printf '\x00\x00\x00\x00\x80\x80\xe6\x40'; printf '%s' "$code"; } >"$build/corpus/format/seed-$i"
    i=$((i + 1))
done
# Images as documents hold them, each behind the byte that names it (0 .jpg,
# 1 .png, 2 .gif, 3 .bmp), and a two-pixel BMP.
mkdir -p "$build/corpus/picture"
for file in "$root"/tests/data/*.docx "$root"/tests/data/thirdparty/*.docx "$root"/examples/*.docx; do
    for entry in $(unzip -Z1 "$file" 2>/dev/null | grep -E '^word/media/.*\.(jpe?g|png|gif)$' || true); do
        case "$entry" in *.png) lead='\x01' ;; *.gif) lead='\x02' ;; *) lead='\x00' ;; esac
        { printf "$lead"; unzip -p "$file" "$entry"; } >"$build/corpus/picture/$(basename "$file")-$(basename "$entry")"
    done
done
printf '\x03BM\x3e\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\x00\x00\x00\xff\x00\x00\x00' \
    >"$build/corpus/picture/two-pixels.bmp"
# PDFs as LibreOffice writes them (pages, fonts, pictures, an outline, links),
# asked for as one piece, and as two where they have pages enough.
mkdir -p "$build/corpus/pdf"
if command -v soffice >/dev/null && command -v pdfinfo >/dev/null && [ -z "$(ls -A "$build/corpus/pdf")" ]; then
    pdfs=$(mktemp -d)
    soffice --headless --norestore "-env:UserInstallation=file://$pdfs/profile" --convert-to pdf --outdir "$pdfs" \
        "$root"/tests/data/*.docx "$root"/tests/data/thirdparty/*.docx "$root"/examples/*.docx >/dev/null 2>&1 || true
    for file in "$pdfs"/*.pdf; do
        pages=$(pdfinfo "$file" 2>/dev/null | awk '/^Pages:/ { print $2 }')
        [ -n "$pages" ] && [ "$pages" -le 255 ] || continue
        { printf '\x00'; printf "\\x$(printf %02x "$pages")"; cat "$file"; } >"$build/corpus/pdf/$(basename "$file")"
        [ "$pages" -ge 2 ] || continue
        { printf '\x01\x01'; printf "\\x$(printf %02x $((pages - 1)))"; cat "$file"; } \
            >"$build/corpus/pdf/$(basename "$file" .pdf)-two.pdf"
    done
    rm -rf "$pdfs"
fi
# The XML inside, for the inputs the targets wrap into a package themselves.
for file in "$root"/tests/data/*.xlsx "$root"/tests/data/thirdparty/*.xlsx; do
    sheet=$(unzip -Z1 "$file" 2>/dev/null | grep -m1 'worksheets/sheet1.xml' || true)
    [ -n "$sheet" ] && unzip -p "$file" "$sheet" >"$build/corpus/xlsx/$(basename "$file").sheet.xml" || true
done
for file in "$root"/tests/data/*.docx "$root"/tests/data/thirdparty/*.docx "$root"/examples/*.docx; do
    unzip -p "$file" word/document.xml >"$build/corpus/docx/$(basename "$file").document.xml" 2>/dev/null || true
done

# A wrapped document with a footnote and an endnote, its settings and endnotes.
w='xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
printf '%s\0%s\0%s\0%s' \
    "<w:document $w><w:body><w:p><w:pPr><w:sectPr><w:pgSz w:w=\"11906\"/></w:sectPr></w:pPr><w:r><w:t>[姓名]</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r><w:r><w:endnoteReference w:id=\"1\"/></w:r></w:p><w:sectPr><w:footnotePr><w:numRestart w:val=\"eachPage\"/></w:footnotePr><w:pgSz w:w=\"11906\"/></w:sectPr></w:body></w:document>" \
    "<w:hdr $w><w:p><w:r><w:t>[a]</w:t></w:r></w:p></w:hdr>" \
    "<w:settings $w><w:endnotePr><w:numFmt w:val=\"lowerRoman\"/></w:endnotePr><w:compat/></w:settings>" \
    "<w:endnotes $w><w:endnote w:type=\"separator\" w:id=\"-1\"><w:p/></w:endnote><w:endnote w:id=\"1\"><w:p><w:r><w:t>[b]</w:t></w:r></w:p></w:endnote></w:endnotes>" \
    >"$build/corpus/docx/notes.seed"

status=0
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
for target in "${targets[@]}"; do
    mkdir -p "$build/findings/$target"
    echo "fuzz_$target for $seconds s"
    if ! (cd "$build/findings/$target" && "$build/bin/fuzz_$target" "$build/corpus/$target" \
            -dict="$root/fuzz/$target.dict" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -max_len=1048576 -print_final_stats=1 2>"$build/findings/$target.log"); then
        echo "fuzz_$target found a problem: see $build/findings/$target.log" >&2
        tail -40 "$build/findings/$target.log" >&2
        status=1
    fi
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/findings/$target.log" | sed "s/^/  /"
done
exit $status
