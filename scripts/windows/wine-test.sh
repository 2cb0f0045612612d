#!/usr/bin/env bash
# Runs a Windows test program under wine as CTest runs a test: its output on
# standard output, its exit code as the result.
# Usage: scripts/windows/wine-test.sh program.exe [arguments...]
#
# The programs find Qt's and MinGW's DLLs through WINEPATH, in a wine prefix
# of the tests' own (made once, with a Chinese font standing in for Microsoft
# YaHei). Under wine a console program's standard output reaches no pipe, so
# a Qt Test program logs to a file, printed afterwards.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=cache-dir.sh
. "$here/cache-dir.sh"
# shellcheck source=wine-env.sh
. "$here/wine-env.sh"

program=$1
shift
log=$(mktemp --suffix=.txt)
trap 'rm -f "$log"' EXIT
wine "$program" "$@" -o "$log,txt" >/dev/null 2>&1 </dev/null
status=$?
cat "$log"
exit $status
