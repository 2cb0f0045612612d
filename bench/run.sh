#!/usr/bin/env bash
# Runs the benchmarks of a Release build: bench/run.sh BUILD_DIR
set -euo pipefail
build=${1:-build/bench}
bin="$build/bin"

"$bin/bench_docx" --benchmark_counters_tabular=true

echo
"$(dirname "$0")/compare.sh" "$build"
