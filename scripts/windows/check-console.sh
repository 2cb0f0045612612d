#!/usr/bin/env bash
# Runs the Windows rowquill-cli in a wine console set to code page 936, as
# cmd.exe is on Chinese Windows, and checks its Chinese reaches the screen as
# Chinese (UTF-8 bytes written as they are would show as mojibake there).
# Usage: scripts/windows/check-console.sh <rowquill-cli.exe>
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cli=$(realpath "$1")
# shellcheck source=cache-dir.sh
. "$here/cache-dir.sh"
# shellcheck source=wine-env.sh
. "$here/wine-env.sh"

session=rowquill-console-$$
screen=$(mktemp)
trap 'tmux kill-session -t "$session" 2>/dev/null || true; rm -f "$screen"' EXIT
tmux new-session -d -s "$session" -x 160 -y 50 \
    "env WINEPREFIX='$WINEPREFIX' WINEPATH='$WINEPATH' WINEDEBUG=-all LANG=C.UTF-8 wine cmd"
windows_cli=$(windows_path "$cli")
sleep 2
tmux send-keys -t "$session" "chcp 936" Enter
tmux send-keys -t "$session" "\"$windows_cli\" --help" Enter
for _ in $(seq 1 60); do
    tmux capture-pane -t "$session" -p >"$screen"
    grep -q "Rowquill 的命令行工具" "$screen" && break
    sleep 0.5
done
if grep -q "Rowquill 的命令行工具" "$screen" && grep -q "Active code page: 936" "$screen"; then
    echo "ok   rowquill-cli --help shows Chinese in a console at code page 936"
else
    echo "FAIL rowquill-cli --help in a console at code page 936 shows:" >&2
    cat "$screen" >&2
    exit 1
fi
