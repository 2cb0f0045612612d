#!/usr/bin/env bash
# Lets `apt-get source` fetch Debian's sources: adds deb-src entries for the
# mirrors and suites this machine already takes binary packages from, once.
set -euo pipefail

list=/etc/apt/sources.list.d/rowquill-deb-src.sources
[ -e "$list" ] && exit 0
# Already there (a hand-made deb-src line or stanza)?
if grep -rqsE '^(deb-src |Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    exit 0
fi

entries=$(mktemp)
trap 'rm -f "$entries"' EXIT
# One-line entries: "deb [options] URI suite components..."
grep -hsE '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    grep -E 'debian' | sed -E 's/^deb +(\[[^]]*\] +)?//' |
    while read -r uri suite components; do
        printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n' \
            "$uri" "$suite" "$components"
    done >>"$entries" || true
# deb822 stanzas of Debian's own archive: the same stanza with deb-src.
for file in /etc/apt/sources.list.d/*.sources; do
    [ -e "$file" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /Types:[^\n]*deb/ && /URIs:[^\n]*debian/ {
             sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file"
done >>"$entries"

if [ ! -s "$entries" ]; then
    echo "no Debian mirror found in /etc/apt/sources.list*: add a deb-src entry by hand" >&2
    exit 1
fi
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" install -m 644 "$entries" "$list"
"${sudo[@]}" apt-get update -qq
