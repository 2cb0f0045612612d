#!/usr/bin/env bash
# Builds the Debian package from a build tree, checks its control fields and
# the files it holds, unpacks it into a throw-away root and runs the installed
# rowquill-cli there: --version and one generate of the examples.
# Usage: check-package.sh BUILD_DIR VERSION SOURCE_DIR
set -euo pipefail
build=$1
version=$2
source=$3

if ! command -v dpkg-deb >/dev/null 2>&1; then
    echo "skipped: dpkg-deb is not installed, so no Debian package can be built or checked here"
    exit 77
fi
for tool in dpkg-shlibdeps file objdump; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "$tool is missing (scripts/install-deps.sh test installs it)" >&2
        exit 1
    }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "$*" >&2
    exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb=$work/package/rowquill_${version}_${arch}.deb
[ -f "$deb" ] || fail "no package named $(basename "$deb"): $(ls "$work/package")"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = rowquill ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the project is $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
description=$(field Description)
grep -q 'Word template' <<<"$description" || fail "no English description: $description"
grep -q '占位符' <<<"$description" || fail "no Chinese description: $description"
[ "$(field Recommends)" = libreoffice-writer ] || fail "Recommends: $(field Recommends)"

# Depends names the package of every library the programs load, and what
# they need beyond libraries.
depends=" $(field Depends | tr ',|' '  ') "
has_dependency() { [[ "$depends" == *" $1 "* ]]; }
for package in fonts-noto-cjk qttranslations5-l10n; do
    has_dependency "$package" || fail "Depends lacks $package: $depends"
done
mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
for program in rowquill rowquill-cli; do
    for library in $(objdump -p "$work/root/usr/bin/$program" | awk '$1 == "NEEDED" { print $2 }'); do
        owners=$(dpkg-query -S "*/$library" 2>/dev/null | cut -d: -f1 | tr ',' '\n' | sort -u)
        [ -n "$owners" ] || fail "no package owns $library, needed by $program"
        found=
        for owner in $owners; do has_dependency "$owner" && found=$owner; done
        [ -n "$found" ] || fail "Depends names none of $(echo $owners) for $library, needed by $program: $depends"
    done
done

# Exactly these files, owned by root, programs executable and the rest not.
id=org.example.Rowquill
expected=(
    usr/bin/rowquill usr/bin/rowquill-cli
    usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/$id.svg usr/share/rowquill/icon.ico
    usr/share/man/man1/rowquill.1.gz usr/share/man/man1/rowquill-cli.1.gz
    usr/share/doc/rowquill/copyright usr/share/doc/rowquill/changelog.gz
)
for size in 16 32 48 64 128 256; do expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$id.png"); done
diff <(printf '%s\n' "${expected[@]}" | sort) \
    <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort) \
    || fail "the package's files differ from the expected ones (< expected, > in the package)"
dpkg-deb -c "$deb" | awk '$2 != "root/root" { bad = 1; print "not root/root: " $0 } END { exit bad }' >&2 \
    || fail "files not owned by root"
dpkg-deb -c "$deb" | awk '$1 ~ /^-/ && $6 ~ /^\.\/usr\/bin\// && $1 != "-rwxr-xr-x" { bad = 1; print } \
                          $1 ~ /^-/ && $6 !~ /^\.\/usr\/bin\// && $1 != "-rw-r--r--" { bad = 1; print } END { exit bad }' >&2 \
    || fail "wrong file modes"

# The documents: manuals carry the version and lay out without warnings, the
# change log's newest entry is this version.
for page in rowquill rowquill-cli; do
    manual=$(gzip -dc "$work/root/usr/share/man/man1/$page.1.gz")
    grep -q "\"Rowquill $version\"" <<<"$manual" || fail "$page(1) does not carry version $version"
    if command -v groff >/dev/null 2>&1; then
        warnings=$(groff -k -Kutf8 -man -Tutf8 -wmac -rLL=78n -z <<<"$manual" 2>&1)
        [ -z "$warnings" ] || fail "$page(1) lays out with warnings: $warnings"
    fi
done
gzip -dc "$work/root/usr/share/doc/rowquill/changelog.gz" | head -n1 | grep -q "^rowquill ($version) " \
    || fail "the change log does not begin with $version"
grep -q '^Copyright: ' "$work/root/usr/share/doc/rowquill/copyright" || fail "the copyright file names no holder"

# Debian's own package checker, where it is installed: no errors or warnings.
if command -v lintian >/dev/null 2>&1; then
    lintian --fail-on error,warning "$deb" >&2 || fail "lintian finds errors or warnings"
else
    echo "lintian is not installed: the package's policy checks are skipped"
fi

# The installed program runs from where it was installed.
cli=$work/root/usr/bin/rowquill-cli
[ "$("$cli" --version)" = "Rowquill $version" ] || fail "installed rowquill-cli --version: $("$cli" --version)"
"$cli" generate --data "$source/examples/员工名单.xlsx" --template "$source/examples/录用通知模板.docx" \
    --output "$work/out" --yes >"$work/generate.log" || { cat "$work/generate.log" >&2; fail "generate failed"; }
rows=$("$cli" sheet "$source/examples/员工名单.xlsx" | grep -o '"data": \[.*' | grep -o '\], *\[' | wc -l)
rows=$((rows + 1))
written=$(find "$work/out" -name '*.docx' | wc -l)
[ "$written" -eq "$rows" ] || fail "generate wrote $written documents for $rows rows"
for document in "$work/out"/*.docx; do
    left=$("$cli" placeholders "$document")
    [[ "$left" == *'"placeholders": []'* ]] || fail "$(basename "$document") still holds placeholders: $left"
done
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, ${#expected[@]} files, installed rowquill-cli wrote $written documents"
