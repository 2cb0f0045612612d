#!/usr/bin/env bash
# Runs the benchmarks of a Release build: bench/run.sh BUILD_DIR
set -euo pipefail
build=${1:-build/bench}
bin="$build/bin"
fixtures="$build/fixtures"
mkdir -p "$fixtures"

"$bin/bench_docx" --benchmark_counters_tabular=true

# Workbooks: 100,000 × 20 as .xlsx; 60,000 × 20 as .xlsx, turned into .xls by LibreOffice.
[ -f "$fixtures/rows-100000.xlsx" ] || "$bin/bench_fixtures" "$fixtures/rows-100000.xlsx" 100000
[ -f "$fixtures/rows-60000.xlsx" ] || "$bin/bench_fixtures" "$fixtures/rows-60000.xlsx" 60000
if [ ! -f "$fixtures/rows-60000.xls" ]; then
    profile=$(mktemp -d)
    soffice --headless --norestore "-env:UserInstallation=file://$profile" \
        --convert-to xls:"MS Excel 97" --outdir "$fixtures" "$fixtures/rows-60000.xlsx" >/dev/null 2>&1
    rm -rf "$profile"
fi
echo
echo "Workbook loading (median of 3 loads; memory is the process peak after the first):"
"$bin/bench_load" "$fixtures/rows-100000.xlsx" 3
"$bin/bench_load" "$fixtures/rows-60000.xls" 3
