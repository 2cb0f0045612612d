#!/usr/bin/env bash
# Rowquill side by side with its peers on the same data, in alternating rounds:
#   generation   rowquill-cli generate   vs docxtemplater + pizzip (npm)
#   .xlsx load   Rowquill's reader       vs SheetJS (npm "xlsx")
#   .xls load    Rowquill's reader       vs SheetJS
#   sheet        rowquill-cli sheet end to end (its JSON on stdout) vs a
#                SheetJS script printing the same JSON, on the three workbooks
#   .xlsx load, inline strings: the same workbook with inline strings and
#                numeric character references, as streaming writers and web
#                exports write it
#   copy floor   the template copied once per row into the output folder:
#                what writing that many documents costs at the least
#   merging      rowquill-cli generate --merge: all 10,000 rows into one
#                document, against the separate documents (throughput, memory)
#   detail rows  10,000 quotations whose table repeats a row for each of
#                their 1 to 20 lines, against the same batch without them
#   photos       the badge example with its own 150 KB JPEG photo and a QR code
#                per row, against copying the template and that photo per row
#   PDF output   rowquill-cli generate --format pdf (its pool of LibreOffice
#                processes) vs one `soffice --convert-to pdf` call over the
#                same 40 filled .docx files
# plus the batch run from the window, and the growth with rows and template size.
# Usage: bench/compare.sh BUILD_DIR   (a Release build with ROWQUILL_BUILD_BENCH=ON)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
bin="$build/bin"
fixtures="$build/fixtures"
rounds=${ROUNDS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$fixtures"

echo "Preparing fixtures and peers..."
soffice_convert() { # format:filter input outdir
    local profile
    profile=$(mktemp -d)
    soffice --headless --norestore "-env:UserInstallation=file://$profile" --convert-to "$1" --outdir "$3" "$2" >/dev/null 2>&1
    rm -rf "$profile"
}
[ -f "$fixtures/rows-100000.xlsx" ] || "$bin/bench_fixtures" sheet "$fixtures/rows-100000.xlsx" 100000
[ -f "$fixtures/rows-60000.xlsx" ] || "$bin/bench_fixtures" sheet "$fixtures/rows-60000.xlsx" 60000
[ -f "$fixtures/inline-100000.xlsx" ] || "$bin/bench_fixtures" inline "$fixtures/rows-100000.xlsx" "$fixtures/inline-100000.xlsx"
[ -f "$fixtures/rows-60000.xls" ] || soffice_convert "xls:MS Excel 97" "$fixtures/rows-60000.xlsx" "$fixtures"
template="$root/tests/data/contract.docx"
[ -f "$fixtures/contract-x10.docx" ] || "$bin/bench_fixtures" bigger "$template" "$fixtures/contract-x10.docx" 10
for rows in 1000 10000; do
    [ -f "$fixtures/contract-$rows.xlsx" ] || "$bin/bench_fixtures" contract "$fixtures/contract-$rows.xlsx" "$rows"
    [ -f "$fixtures/contract-$rows.json" ] || "$bin/rowquill-cli" sheet "$fixtures/contract-$rows.xlsx" >"$fixtures/contract-$rows.json"
done
[ -f "$fixtures/photos-1000/名单.xlsx" ] || "$bin/bench_fixtures" photos "$fixtures/photos-1000" 1000
[ -f "$fixtures/photos-300/名单.xlsx" ] || "$bin/bench_fixtures" photos "$fixtures/photos-300" 300
badge="$root/examples/工作证模板.docx"
[ -f "$fixtures/contract-40.xlsx" ] || "$bin/bench_fixtures" contract "$fixtures/contract-40.xlsx" 40
quotation="$root/examples/报价单模板.docx"
[ -f "$fixtures/orders-10000.xlsx" ] || "$bin/bench_fixtures" orders "$fixtures/orders-10000.xlsx" 10000
# The documents the single soffice call converts: the same 40 rows, filled.
pdf_sources="$work/pdf-sources"
"$bin/rowquill-cli" generate --data "$fixtures/contract-40.xlsx" --template "$template" --output "$pdf_sources" \
    --yes >/dev/null
# One soffice call over every document, with a fresh profile as Rowquill's pool has.
cat >"$work/soffice-batch.sh" <<'SCRIPT'
#!/usr/bin/env bash
profile=$(mktemp -d)
soffice --headless --norestore "-env:UserInstallation=file://$profile" --convert-to pdf --outdir "$2" "$1"/*.docx
status=$?
rm -rf "$profile"
exit $status
SCRIPT
chmod +x "$work/soffice-batch.sh"
(cd "$root/bench/peers" && npm install --no-audit --no-fund --loglevel=error >/dev/null)
peers="$root/bench/peers"

results="$work/results"
: >"$results"
: >"$work/window"
# measure CASE TOOL ROWS command...: one run, its wall time (to the
# millisecond: /usr/bin/time rounds to 10 ms) and peak RSS.
measure() {
    local case=$1 tool=$2 rows=$3
    shift 3
    rm -rf "$work/out"
    mkdir -p "$work/out"
    local start end memory
    start=$(date +%s%N)
    /usr/bin/time -f "%M" "$@" >/dev/null 2>"$work/err" || true
    end=$(date +%s%N)
    memory=$(tail -1 "$work/err")
    echo "$case|$tool|$rows|$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }') $memory" >>"$results"
}

for round in $(seq "$rounds"); do
    echo "Round $round of $rounds..."
    for rows in 1000 10000; do
        measure "generate $rows" copy "$rows" "$bin/bench_fixtures" copy "$template" "$work/out" "$rows"
        measure "generate $rows" rowquill "$rows" "$bin/rowquill-cli" generate --data "$fixtures/contract-$rows.xlsx" \
            --template "$template" --output "$work/out" --yes
        if [ "$rows" = 10000 ]; then
            # The window, on the same 10,000-row batch: its time and its
            # longest stall. Right after the CLI's run, so both start from
            # the same disk: the last run's 10,000 files just removed.
            rm -rf "$work/out" && mkdir -p "$work/out"
            QT_QPA_PLATFORM=offscreen "$bin/bench_window" "$fixtures/contract-10000.xlsx" "$template" "$work/out" \
                2>/dev/null >>"$work/window"
        fi
        measure "generate $rows" docxtemplater "$rows" node "$peers/docxtemplater-batch.js" "$template" \
            "$fixtures/contract-$rows.json" "$work/out"
    done
    measure "merge 10000" rowquill 10000 "$bin/rowquill-cli" generate --data "$fixtures/contract-10000.xlsx" \
        --template "$template" --output "$work/out" --merge --yes
    # 10,000 quotations with 1 to 20 lines each, and the same batch without
    # the lines' sheet (its detail placeholders then left as they are).
    measure "details 10000" rowquill 10000 "$bin/rowquill-cli" generate --data "$fixtures/orders-10000.xlsx" \
        --template "$quotation" --output "$work/out" --yes
    measure "details 10000" "no details" 10000 "$bin/rowquill-cli" generate --data "$fixtures/orders-10000-plain.xlsx" \
        --template "$quotation" --output "$work/out" --yes
    for rows in 1000 10000; do
        measure "generate $rows, 10x template" copy "$rows" "$bin/bench_fixtures" copy "$fixtures/contract-x10.docx" \
            "$work/out" "$rows"
        measure "generate $rows, 10x template" rowquill "$rows" "$bin/rowquill-cli" generate \
            --data "$fixtures/contract-$rows.xlsx" --template "$fixtures/contract-x10.docx" --output "$work/out" --yes
    done
    measure "generate 1000, 10x template" docxtemplater 1000 node "$peers/docxtemplater-batch.js" \
        "$fixtures/contract-x10.docx" "$fixtures/contract-1000.json" "$work/out"
    measure "load .xlsx" rowquill 100000 "$bin/bench_load" "$fixtures/rows-100000.xlsx" 1
    measure "load .xlsx" sheetjs 100000 node "$peers/sheetjs-load.js" "$fixtures/rows-100000.xlsx"
    measure "load .xlsx, inline strings" rowquill 100000 "$bin/bench_load" "$fixtures/inline-100000.xlsx" 1
    measure "load .xlsx, inline strings" sheetjs 100000 node "$peers/sheetjs-load.js" "$fixtures/inline-100000.xlsx"
    measure "load .xls" rowquill 60000 "$bin/bench_load" "$fixtures/rows-60000.xls" 1
    measure "load .xlsx, as shown" rowquill 100000 "$bin/bench_load" "$fixtures/rows-100000.xlsx" 1 --displayed
    measure "load .xls, as shown" rowquill 60000 "$bin/bench_load" "$fixtures/rows-60000.xls" 1 --displayed
    measure "load .xls" sheetjs 60000 node "$peers/sheetjs-load.js" "$fixtures/rows-60000.xls"
    for book in rows-100000.xlsx inline-100000.xlsx rows-60000.xls; do
        rows=${book#*-}
        rows=${rows%%.*}
        measure "sheet $book" rowquill "$rows" "$bin/rowquill-cli" sheet "$fixtures/$book"
        measure "sheet $book" sheetjs "$rows" node "$peers/sheetjs-sheet.js" "$fixtures/$book"
    done
    measure "photos 1000" copy 1000 "$bin/bench_fixtures" copy-photos "$badge" "$fixtures/photos-1000" "$work/out" 1000
    measure "photos 1000" rowquill 1000 "$bin/rowquill-cli" generate --data "$fixtures/photos-1000/名单.xlsx" \
        --template "$badge" --output "$work/out" --yes
    measure "photos 300" rowquill 300 "$bin/rowquill-cli" generate --data "$fixtures/photos-300/名单.xlsx" \
        --template "$badge" --output "$work/out" --yes
    measure "pdf 40" rowquill 40 "$bin/rowquill-cli" generate --data "$fixtures/contract-40.xlsx" \
        --template "$template" --output "$work/out" --format pdf --yes
    measure "pdf 40" soffice 40 "$work/soffice-batch.sh" "$pdf_sources" "$work/out"
done


median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo
printf '%-28s %-14s %7s %10s %12s %10s %14s\n' "case" "tool" "rows" "median s" "rows/s" "peak MB" "vs peer"
cut -d'|' -f1 "$results" | awk '!seen[$0]++' | while read -r case; do
    ours_rate=""
    for tool in rowquill copy docxtemplater sheetjs soffice "no details"; do
        grep -F "$case|$tool|" "$results" | grep -q . || continue
        rows=$(grep -F "$case|$tool|" "$results" | head -1 | cut -d'|' -f3)
        seconds=$(grep -F "$case|$tool|" "$results" | cut -d'|' -f4 | awk '{print $1}' | median)
        memory=$(grep -F "$case|$tool|" "$results" | cut -d'|' -f4 | awk '{print $2}' | median)
        rate=$(awk -v r="$rows" -v s="$seconds" 'BEGIN { printf "%.0f", (s > 0 ? r / s : 0) }')
        ratio=""
        if [ "$tool" = rowquill ]; then
            ours_rate=$rate
        elif [ "$tool" = "no details" ] && [ -n "$ours_rate" ] && [ "$ours_rate" -gt 0 ]; then
            ratio=$(awk -v a="$ours_rate" -v b="$rate" 'BEGIN { printf "ours: %.2fx its time", b / a }')
        elif [ "$tool" = copy ] && [ -n "$ours_rate" ] && [ "$rate" -gt 0 ]; then
            ratio=$(awk -v a="$ours_rate" -v b="$rate" 'BEGIN { printf "ours: %.0f%% of it", 100 * a / b }')
        elif [ -n "$ours_rate" ] && [ "$rate" -gt 0 ]; then
            ratio=$(awk -v a="$ours_rate" -v b="$rate" 'BEGIN { printf "%.1fx faster", a / b }')
        fi
        printf '%-28s %-14s %7s %10s %12s %10.1f %14s\n' "$case" "$tool" "$rows" "$seconds" "$rate" \
            "$(awk -v m="$memory" 'BEGIN { print m / 1024 }')" "$ratio"
    done
done
cli10k=$(grep -F "generate 10000|rowquill|" "$results" | cut -d'|' -f4 | awk '{print $1}' | median)
window_seconds=$(awk '{print $1}' "$work/window" | median)
window_stall=$(awk '{print $2}' "$work/window" | median)
window_setup=$(awk '{print $3}' "$work/window" | median)
echo
awk -v w="$window_seconds" -v c="$cli10k" -v s="$window_stall" -v setup="$window_setup" 'BEGIN {
    printf "window, 10000 rows: %.2f s from the click to the finish (%.2fx the CLI'"'"'s whole run, %.2f s; target <= 1.1x);", w, w / c, c
    printf " longest GUI stall %d ms (target < 50); window built and files loaded before it in %.2f s\n", s, setup }'
merged=$(grep -F "merge 10000|rowquill|" "$results" | cut -d'|' -f4 | awk '{print $1}' | median)
merged_mb=$(grep -F "merge 10000|rowquill|" "$results" | cut -d'|' -f4 | awk '{print $2}' | median)
awk -v m="$merged" -v c="$cli10k" -v mb="$merged_mb" 'BEGIN {
    printf "merge, 10000 rows into one document: %.2f s, %.0f%% of the separate documents'"'"' throughput, peak %.0f MB\n",
        m, 100 * c / m, mb / 1024 }'
pool=$(grep -F "pdf 40|rowquill|" "$results" | cut -d'|' -f4 | awk '{print $1}' | median)
single=$(grep -F "pdf 40|soffice|" "$results" | cut -d'|' -f4 | awk '{print $1}' | median)
awk -v p="$pool" -v s="$single" -v cores="$(nproc)" 'BEGIN {
    printf "PDF, 40 contract rows on %d cores: pool %.1f documents/s, one soffice call %.1f documents/s: %.2fx\n",
        cores, 40 / p, 40 / s, s / p }'

# The performance targets, each against its limit.
med() { # CASE TOOL FIELD(1 seconds, 2 peak KB)
    grep -F "$1|$2|" "$results" | cut -d'|' -f4 | awk -v f="$3" '{print $f}' | median
}
verdict() { # LABEL VALUE OP LIMIT UNIT
    awk -v label="$1" -v v="$2" -v op="$3" -v limit="$4" -v unit="$5" 'BEGIN {
        met = (op == ">=" ? v >= limit : (op == "<=" ? v <= limit : v < limit))
        printf "  %-52s %8.2f%s  (target %s %s%s)  %s\n", label, v, unit, op, limit, unit, met ? "met" : "MISSED" }'
}
echo
echo "Targets:"
for case in "generate 1000" "generate 10000" "generate 1000, 10x template" "generate 10000, 10x template"; do
    verdict "$case: share of the copy floor" \
        "$(awk -v c="$(med "$case" copy 1)" -v r="$(med "$case" rowquill 1)" 'BEGIN { print 100 * c / r }')" ">=" 40 "%"
done
verdict "photos 1000: share of the copy floor" \
    "$(awk -v c="$(med "photos 1000" copy 1)" -v r="$(med "photos 1000" rowquill 1)" 'BEGIN { print 100 * c / r }')" ">=" 50 "%"
verdict "photos: peak memory, 1000 rows against 300" \
    "$(awk -v a="$(med "photos 1000" rowquill 2)" -v b="$(med "photos 300" rowquill 2)" 'BEGIN { print a / b }')" "<=" 1.2 "x"
for case in "load .xlsx" "load .xlsx, inline strings" "load .xls"; do
    verdict "$case: times faster than SheetJS" \
        "$(awk -v p="$(med "$case" sheetjs 1)" -v r="$(med "$case" rowquill 1)" 'BEGIN { print p / r }')" ">=" 15 "x"
    limit=150
    [ "$case" = "load .xls" ] && limit=120
    verdict "$case: peak memory" "$(awk -v k="$(med "$case" rowquill 2)" 'BEGIN { print k / 1024 }')" "<=" "$limit" " MB"
done
for book in rows-100000.xlsx inline-100000.xlsx rows-60000.xls; do
    verdict "sheet $book end to end: times faster than SheetJS" \
        "$(awk -v p="$(med "sheet $book" sheetjs 1)" -v r="$(med "sheet $book" rowquill 1)" 'BEGIN { print p / r }')" ">=" 15 "x"
    limit=150
    [ "$book" = rows-60000.xls ] && limit=120
    verdict "sheet $book end to end: peak memory" "$(awk -v k="$(med "sheet $book" rowquill 2)" 'BEGIN { print k / 1024 }')" "<=" "$limit" " MB"
done
verdict "merge 10000: share of the separate documents' throughput" \
    "$(awk -v m="$(med "merge 10000" rowquill 1)" -v c="$(med "generate 10000" rowquill 1)" 'BEGIN { print 100 * c / m }')" ">=" 50 "%"
verdict "merge 10000: peak memory" "$(awk -v k="$(med "merge 10000" rowquill 2)" 'BEGIN { print k / 1024 }')" "<" 150 " MB"
verdict "details 10000: time against the batch without detail rows" \
    "$(awk -v d="$(med "details 10000" rowquill 1)" -v p="$(med "details 10000" "no details" 1)" 'BEGIN { print d / p }')" "<=" 2 "x"
verdict "pdf 40: per-row PDFs against one soffice call" \
    "$(awk -v p="$(med "pdf 40" rowquill 1)" -v s="$(med "pdf 40" soffice 1)" 'BEGIN { print s / p }')" ">=" 4 "x"
verdict "pdf 40: peak memory of our process" "$(awk -v k="$(med "pdf 40" rowquill 2)" 'BEGIN { print k / 1024 }')" "<" 300 " MB"
verdict "window: batch time against the CLI's whole run" \
    "$(awk -v w="$window_seconds" -v c="$cli10k" 'BEGIN { print w / c }')" "<=" 1.1 "x"
verdict "window: longest GUI stall" "$window_stall" "<" 50 " ms"
