#!/usr/bin/env bash
# Installs a Rowquill setup.exe under wine as a user or a deployment script
# would, silently, in a throw-away wine prefix, and checks what it leaves:
# the files (the same as the portable zip's when that lies beside it), the
# Start menu and desktop shortcuts, the uninstall entry, that rowquill-cli
# runs and gives the version and that the window starts with its Qt plugins;
# then that the uninstaller takes all of it away again. Once for the current
# user (the default) and once for all users (/ALLUSERS), and that a plain
# silent install where only an all-users one exists upgrades that one.
#
# Wine makes everyone an administrator, so the way a standard user installs for
# all users (the installer and the uninstaller start themselves again
# elevated) is tried with a copy of the installer built here with
# -DTEST_AS_STANDARD_USER, from installer.nsi beside this script and the files
# the setup.exe installed; that copy lives in the throw-away folder only.
#
# Usage: scripts/windows/check-installer.sh <rowquill-x.y.z-setup-x64.exe>
# Needs wine (64-bit), makensis and no X display; nothing outside the prefix
# and a temporary folder is touched.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "usage: $0 <rowquill-x.y.z-setup-x64.exe>" >&2
    exit 2
fi
setup=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
version=$(basename "$setup" | sed -nE 's/^rowquill-([0-9]+\.[0-9]+\.[0-9]+)-setup-x64\.exe$/\1/p')
zip=${setup%-setup-x64.exe}-windows-x64.zip

fail() {
    echo "check-installer: FAIL: $*" >&2
    if [ -s "${log:-}" ]; then
        echo "--- the last lines wine wrote ($log):" >&2
        tail -n 20 "$log" >&2
    fi
    exit 1
}
ok() { echo "  ok: $*"; }
step() { echo "== $*"; }

[ -n "$version" ] || fail "$(basename "$setup") is not named rowquill-<x.y.z>-setup-x64.exe"
for tool in wine wineboot wineserver winepath unzip strings makensis; do
    command -v "$tool" >/dev/null || fail "$tool is missing (apt-get install wine wine64 unzip binutils nsis)"
done
[ -f "$here/installer.nsi" ] || fail "$here/installer.nsi is missing"

work=$(mktemp -d)
log=$work/wine.log
makensis_pid=
cleanup() {
    if [ -n "$makensis_pid" ]; then
        kill "$makensis_pid" 2>/dev/null || true
        wait "$makensis_pid" 2>/dev/null || true
    fi
    WINEPREFIX=$work/prefix wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# Wine links the prefix's Desktop and Documents to the home folder and mirrors
# Start menu entries into the desktop's menus: with a home of its own and the
# menu builder off, everything stays in $work.
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"

# Wine prints warnings of its own on every start; they go to the log.
run_wine() { wine "$@" 2>>"$log"; }
# A Windows variable as the prefix sees it (fails when it is not set), and
# the Unix path of a Windows one.
windows_variable() {
    local value
    value=$(run_wine cmd /c "echo %$1%" | tr -d '\r') && [ -n "$value" ] && [ "$value" != "%$1%" ] || return 1
    echo "$value"
}
unix_path() { winepath -u "$1" 2>>"$log"; }

step "a fresh wine prefix"
wineboot -i >>"$log" 2>&1 || fail "wineboot -i failed"
wineserver -w
user_profile=$(windows_variable USERPROFILE) || fail "the prefix has no user profile (%USERPROFILE%)"
profile_dir=$(unix_path "$user_profile") || fail "winepath cannot find $user_profile"
for folder in "$profile_dir"/*; do
    if [ -L "$folder" ]; then
        rm "$folder"
        mkdir "$folder"
    fi
done
local_app_data=$(windows_variable LOCALAPPDATA) || fail "the prefix has no %LOCALAPPDATA%"
app_data=$(windows_variable APPDATA) || fail "the prefix has no %APPDATA%"
program_files=$(windows_variable ProgramW6432) || fail "the prefix has no %ProgramW6432%"
program_data=$(windows_variable ProgramData) || fail "the prefix has no %ProgramData%"
public=$(windows_variable PUBLIC) || fail "the prefix has no %PUBLIC%"
ok "wine $(wine --version 2>/dev/null), user profile $user_profile"

uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Rowquill'
# One value of the uninstall entry under $1 (HKCU or HKLM). Fails when the
# entry or the value is missing: the caller says which, since a failure inside
# $(...) would end the script without a word.
registry_value() {
    local output
    output=$(run_wine reg query "$1\\$uninstall_key" /v "$2") || return 1
    tr -d '\r' <<<"$output" | sed -nE "s/^ +$2 +REG_[A-Z_]+ +//p"
}
registry_key_exists() { run_wine reg query "$1\\$uninstall_key" >/dev/null; }

if [ -f "$zip" ]; then
    unzip -q "$zip" -d "$work/zip"
    expected=$work/zip/rowquill-$version
    [ -d "$expected" ] || fail "$(basename "$zip") has no rowquill-$version/ folder"
fi

# Everything one install must leave. $1: HKCU or HKLM; $2: the Windows folder;
# $3, $4: the Start menu Programs and desktop folders (Windows paths).
check_installed() {
    local root=$1 folder=$2 programs=$3 desktop=$4 dir value file missing
    dir=$(unix_path "$folder") || fail "winepath cannot find $folder"
    [ -d "$dir" ] || fail "nothing was installed into $folder"
    for file in rowquill.exe rowquill-cli.exe Uninstall.exe Qt5Core.dll Qt5Gui.dll Qt5Widgets.dll \
        libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll qt.conf icon.ico \
        plugins/platforms/qwindows.dll plugins/styles/qwindowsvistastyle.dll plugins/imageformats/qico.dll \
        translations/qtbase_zh_CN.qm README.txt licenses/README.txt; do
        [ -f "$dir/$file" ] || fail "$folder lacks $file"
    done
    if [ -n "${expected:-}" ]; then
        # The same files as the portable zip, byte for byte, and the uninstaller.
        missing=$(diff -r -x Uninstall.exe "$expected" "$dir" 2>&1) ||
            fail "the installed files differ from $(basename "$zip"):"$'\n'"$missing"
        ok "$folder holds the zip's $(find "$expected" -type f | wc -l) files, byte for byte, and Uninstall.exe"
    else
        ok "$folder holds the programs, Qt, the runtime, the plugins and the translations"
    fi

    for file in "$programs\\Rowquill.lnk" "$desktop\\Rowquill.lnk"; do
        [ -f "$(unix_path "$file")" ] || fail "no shortcut $file"
        strings "$(unix_path "$file")" | grep -qixF "$folder\\rowquill.exe" ||
            fail "$file does not point at $folder\\rowquill.exe"
        strings -el "$(unix_path "$file")" | grep -qiF "$folder\\icon.ico" ||
            fail "$file does not take its icon from $folder\\icon.ico"
    done
    ok "shortcuts to rowquill.exe, with the icon: $programs\\Rowquill.lnk, $desktop\\Rowquill.lnk"

    registry_key_exists "$root" || fail "no uninstall entry $root\\$uninstall_key"
    local args=""
    [ "$root" = HKLM ] && args=" /ALLUSERS"
    declare -A want=(
        [DisplayName]=Rowquill
        [DisplayVersion]=$version
        [DisplayIcon]="$folder\\icon.ico"
        [Publisher]="Rowquill developers"
        [UninstallString]="\"$folder\\Uninstall.exe\"$args"
        [QuietUninstallString]="\"$folder\\Uninstall.exe\"$args /S"
        [InstallLocation]=$folder
        [NoModify]=0x1
        [NoRepair]=0x1
    )
    for name in "${!want[@]}"; do
        value=$(registry_value "$root" "$name") || fail "$root\\$uninstall_key has no value $name (want '${want[$name]}')"
        [ "$value" = "${want[$name]}" ] || fail "$root\\$uninstall_key $name is '$value', not '${want[$name]}'"
    done
    value=$(registry_value "$root" EstimatedSize) || fail "$root\\$uninstall_key has no value EstimatedSize"
    [[ $value =~ ^0x[0-9a-f]+$ ]] && [ $((value)) -gt 1024 ] || fail "EstimatedSize is '$value'"
    ok "$root\\$uninstall_key: DisplayName, DisplayVersion $version, DisplayIcon, Publisher, (Quiet)UninstallString, InstallLocation, EstimatedSize $((value)) KB, NoModify, NoRepair"
}

# What the uninstaller must have taken away; $5 names a file to find still there.
check_removed() {
    local root=$1 folder=$2 programs=$3 desktop=$4 kept=${5:-} dir left
    dir=$(unix_path "$folder") || fail "winepath cannot find $folder"
    for file in "$programs\\Rowquill.lnk" "$desktop\\Rowquill.lnk"; do
        [ ! -e "$(unix_path "$file")" ] || fail "the uninstaller left $file"
    done
    ! registry_key_exists "$root" || fail "the uninstaller left $root\\$uninstall_key"
    if [ -n "$kept" ]; then
        [ -d "$dir" ] || fail "after uninstalling, $folder is gone, with $kept that should have stayed"
        left=$(cd "$dir" && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ')
        [ "$left" = "$kept " ] || fail "after uninstalling, $folder holds '$left', not only '$kept'"
        ok "shortcuts and $root entry gone; of $folder only $kept is left"
    else
        [ ! -e "$dir" ] || fail "the uninstaller left $folder: $(cd "$dir" && find . -mindepth 1 | head -n 5 | tr '\n' ' ')"
        ok "shortcuts, $root entry and $folder gone"
    fi
}

# Starts rowquill.exe from the Unix folder $1 and returns once it has read its
# icon (the last thing before its window shows) and still runs five seconds
# on; wine's traces of what it loads and opens go to $work/window.out.
start_window() {
    (cd "$work" && WINEDEBUG=-all,+loaddll,+file exec wine "$1/rowquill.exe" >"$work/window.out" 2>&1) &
    window_pid=$!
    for _ in $(seq 60); do
        grep -q 'qico\.dll' "$work/window.out" && grep -q 'CreateFileW L".*icon\.ico"' "$work/window.out" && break
        kill -0 $window_pid 2>/dev/null || break
        sleep 1
    done
    sleep 5
    if ! kill -0 $window_pid 2>/dev/null; then
        local status=0
        wait $window_pid || status=$?
        fail "rowquill.exe ended by itself (exit code $status) instead of showing its window:"$'\n'"$(grep -vE '^[0-9a-f]+:(trace|warn|fixme):' "$work/window.out" | tail -n 20)"
    fi
}
stop_window() {
    wineserver -k >/dev/null 2>&1 || true
    wait $window_pid || true
    wineserver -w
}

check_programs() {
    local folder=$1 dir output loaded outside opened refused
    dir=$(unix_path "$folder") || fail "winepath cannot find $folder"
    output=$(cd "$work" && run_wine "$dir/rowquill-cli.exe" --version | tr -d '\r') || fail "rowquill-cli.exe --version failed: $output"
    [ "$output" = "Rowquill $version" ] || fail "rowquill-cli.exe --version printed '$output', not 'Rowquill $version'"
    ok "rowquill-cli.exe --version: $output"
    output=$(cd "$work" && run_wine "$dir/rowquill-cli.exe" --help | tr -d '\r') || fail "rowquill-cli.exe --help failed"
    grep -qF -- '--version                 显示版本号' <<<"$output" || fail "rowquill-cli.exe --help lacks its Chinese text: $output"
    ok "rowquill-cli.exe --help prints its usage in Chinese"

    # The window under wine's own graphics driver (no display): it must still
    # run, having loaded Qt and its plugins from its folder and read qt.conf
    # and Qt's Chinese texts there.
    start_window "$dir"
    stop_window
    loaded=$(sed -nE 's/.*:loaddll:.*Loaded L"([^"]*)".*native.*/\1/p' "$work/window.out" | sed 's/\\\\/\\/g')
    for file in Qt5Core.dll Qt5Gui.dll Qt5Widgets.dll plugins\\platforms\\qwindows.dll \
        plugins\\styles\\qwindowsvistastyle.dll plugins\\imageformats\\qico.dll; do
        grep -qixF "$folder\\$file" <<<"$loaded" || fail "rowquill.exe did not load $folder\\$file; it loaded:"$'\n'"$loaded"
    done
    outside=$(grep -viF -e "$folder\\" -e 'C:\windows\' <<<"$loaded" || true)
    [ -z "$outside" ] || fail "rowquill.exe loaded DLLs from elsewhere: $outside"
    opened=$(sed -nE 's/.*:file:CreateFileW L"([^"]*)".*/\1/p' "$work/window.out" | sed 's/\\\\/\\/g; s/^\\\\?\\//')
    refused=$(sed -nE 's/.*Unable to create file L"([^"]*)".*/\1/p' "$work/window.out" | sed 's/\\\\/\\/g; s/^\\\\?\\//')
    for file in qt.conf translations\\qtbase_zh_CN.qm icon.ico; do
        grep -qixF "$folder\\$file" <<<"$opened" || fail "rowquill.exe did not read $folder\\$file"
        ! grep -qixF "$folder\\$file" <<<"$refused" || fail "rowquill.exe could not open $folder\\$file"
    done
    ok "rowquill.exe starts, with Qt, qwindows, qwindowsvistastyle and qico from $folder, and reads qt.conf, translations\\qtbase_zh_CN.qm and icon.ico there"
}

# Runs the uninstall entry's QuietUninstallString. The uninstaller copies
# itself to TEMP, starts the copy and returns at once: wineserver -w waits
# for the copy to end.
run_quiet_uninstall() {
    local quiet
    quiet=$(registry_value "$1" QuietUninstallString) || fail "$1\\$uninstall_key has no value QuietUninstallString"
    [[ $quiet =~ ^\"([^\"]+)\"(.*)$ ]] || fail "QuietUninstallString is '$quiet'"
    echo "  running: $quiet"
    # shellcheck disable=SC2086 # its options, split as Windows splits them
    run_wine "$(unix_path "${BASH_REMATCH[1]}")" ${BASH_REMATCH[2]} || fail "'$quiet' ended with exit code $?"
    wineserver -w
}

# Runs a Windows program as run_wine does, but with wine's traces of every
# process started meanwhile in $work/process.out, and returns once they have
# all ended (an uninstaller returns at once, leaving its copy in TEMP at work).
run_traced() {
    local status=0
    WINEDEBUG=-all,+process wine "$@" >"$work/process.out" 2>&1 || status=$?
    wineserver -w
    grep -v ':trace:process:' "$work/process.out" >>"$log" || true
    return $status
}
# That what run_traced ran ($1 names it) started itself, or its copy, once
# again elevated, with the options $2 after the program, as the installer and
# the uninstaller of a standard user must.
check_elevated() {
    local started line program=
    started=$(sed -nE 's/.*:trace:process:CreateProcessInternalW app .* cmdline L"(.*)"$/\1/p' "$work/process.out" |
        sed 's/\\\\/\\/g; s/\\"/"/g')
    while read -r line; do
        if [[ $line =~ ^\"([^\"]+)\"\ (.*)$ ]] && [ "${BASH_REMATCH[2]}" = "$2" ]; then
            [ -z "$program" ] || fail "$1 was started elevated twice: $program and ${BASH_REMATCH[1]}"
            program=${BASH_REMATCH[1]}
        fi
    done <<<"$started"
    [ -n "$program" ] || fail "$1 did not start itself again elevated (nothing was started with '$2'); it started:"$'\n'"$started"
    ok "$1 started itself again elevated: \"$program\" $2"
}

# The current user's install, which an all-users one must never touch or add.
user_folder="$local_app_data\\Programs\\Rowquill"
user_programs="$app_data\\Microsoft\\Windows\\Start Menu\\Programs"
user_desktop="$user_profile\\Desktop"
check_no_user_install() {
    local file
    ! registry_key_exists HKCU || fail "$1 wrote HKCU\\$uninstall_key"
    [ ! -e "$(unix_path "$user_folder")" ] || fail "$1 made $user_folder"
    for file in "$user_programs\\Rowquill.lnk" "$user_desktop\\Rowquill.lnk"; do
        [ ! -e "$(unix_path "$file")" ] || fail "$1 made $file"
    done
    ok "nothing for the current user: no HKCU entry, no $user_folder, no shortcuts of the user's"
}

step "installing $(basename "$setup") for the current user: /S"
run_wine "$setup" /S || fail "the silent install ended with exit code $?"
wineserver -w
folder=$user_folder
programs=$user_programs
desktop=$user_desktop
check_installed HKCU "$folder" "$programs" "$desktop"
! registry_key_exists HKLM || fail "a current-user install wrote HKLM\\$uninstall_key"
ok "nothing under HKLM"

# The standard user's installer, built in the background meanwhile from the
# files just installed (which check_installed found complete, and the same as
# the zip's when it lies beside). With zlib, as that builds several times
# faster than lzma, and how the files are packed is not what it is for.
mkdir "$work/stage" "$work/standard-user"
cp -a "$(unix_path "$folder")/." "$work/stage/" || fail "could not copy $folder for the standard user's installer"
rm "$work/stage/Uninstall.exe"
standard_user_setup=$work/standard-user/rowquill-$version-setup-x64.exe
makensis -V1 -INPUTCHARSET UTF8 "-XSetCompressor /FINAL zlib" -DVERSION="$version" -DSTAGE="$work/stage" \
    -DOUTFILE="$standard_user_setup" -DTEST_AS_STANDARD_USER "$here/installer.nsi" >"$work/makensis.out" 2>&1 &
makensis_pid=$!

check_programs "$folder"

step "installing and uninstalling while Rowquill runs: both refuse (exit code 32) and change nothing"
start_window "$(unix_path "$folder")"
set +e
run_wine "$setup" /S
status=$?
set -e
[ $status -eq 32 ] || { stop_window; fail "installing over a running Rowquill ended with exit code $status, not 32"; }
set +e
run_wine "$(unix_path "$folder")/Uninstall.exe" /S "_?=$folder"
status=$?
set -e
stop_window
[ $status -eq 32 ] || fail "uninstalling a running Rowquill ended with exit code $status, not 32"
check_installed HKCU "$folder" "$programs" "$desktop" >/dev/null
ok "refused, and the installation is as it was"

step "uninstalling: Uninstall.exe /S _?=<folder> (waits; a file of the user's stays)"
echo "mine" >"$(unix_path "$folder")/notes.txt"
run_wine "$(unix_path "$folder")/Uninstall.exe" /S "_?=$folder" || fail "the silent uninstall ended with exit code $?"
wineserver -w
# Run in place, an NSIS uninstaller cannot delete itself.
check_removed HKCU "$folder" "$programs" "$desktop" "Uninstall.exe notes.txt"
rm "$(unix_path "$folder")/notes.txt"

step "installing again over that folder, then once more over the installed version"
run_wine "$setup" /S || fail "installing over the uninstalled folder ended with exit code $?"
wineserver -w
run_wine "$setup" /S || fail "installing over the installed version ended with exit code $?"
wineserver -w
check_installed HKCU "$folder" "$programs" "$desktop"

step "uninstalling with the entry's QuietUninstallString, as Windows would (returns at once: waiting for wine)"
run_quiet_uninstall HKCU
check_removed HKCU "$folder" "$programs" "$desktop"

step "installing for all users: /S /ALLUSERS"
run_wine "$setup" /S /ALLUSERS || fail "the silent all-users install ended with exit code $?"
wineserver -w
folder="$program_files\\Rowquill"
programs="$program_data\\Microsoft\\Windows\\Start Menu\\Programs"
desktop="$public\\Desktop"
check_installed HKLM "$folder" "$programs" "$desktop"
check_no_user_install "an all-users install"
check_programs "$folder"

# What a deployment script does to upgrade: a bare /S, which must go to the
# all-users install rather than put a second copy beside it. The entry is
# marked as an older version's first, to be seen written again.
mark_older() {
    run_wine reg add "HKLM\\$uninstall_key" /v DisplayVersion /d 0.0.1 /f >/dev/null ||
        fail "could not change HKLM\\$uninstall_key DisplayVersion"
}
step "installed for all users only: a silent install with no choice, /S, upgrades that install"
mark_older
run_wine "$setup" /S || fail "the silent upgrade ended with exit code $?"
wineserver -w
check_no_user_install "the silent upgrade of an all-users install"
check_installed HKLM "$folder" "$programs" "$desktop"

step "uninstalling for all users with the entry's QuietUninstallString"
run_quiet_uninstall HKLM
check_removed HKLM "$folder" "$programs" "$desktop"

step "as a standard user (an installer built with -DTEST_AS_STANDARD_USER): /S /ALLUSERS"
status=0
wait "$makensis_pid" || status=$?
makensis_pid=
[ $status -eq 0 ] || fail "makensis could not build the standard user's installer (exit code $status):"$'\n'"$(tail -n 20 "$work/makensis.out")"
run_traced "$standard_user_setup" /S /ALLUSERS || fail "the standard user's all-users install ended with exit code $?"
check_elevated "the installer" "/ALLUSERS /ELEVATED /S"
check_no_user_install "the standard user's all-users install"
check_installed HKLM "$folder" "$programs" "$desktop"

step "as a standard user, installed for all users only: /S elevates as /ALLUSERS does and upgrades that install"
mark_older
run_traced "$standard_user_setup" /S || fail "the standard user's silent upgrade ended with exit code $?"
# The old version's uninstaller, which the elevated installer runs, starts
# itself elevated too in this build (it cannot tell that its parent was): the
# installer's own copy is the one without _?=.
check_elevated "the installer" "/ALLUSERS /ELEVATED /S"
check_no_user_install "the standard user's silent upgrade"
check_installed HKLM "$folder" "$programs" "$desktop"

step "as a standard user: Uninstall.exe /ALLUSERS /S (its copy in TEMP starts itself again elevated)"
run_traced "$folder\\Uninstall.exe" /ALLUSERS /S || fail "'$folder\\Uninstall.exe /ALLUSERS /S' ended with exit code $?"
check_elevated "the uninstaller" "/ALLUSERS /ELEVATED /S _?=$folder"
check_removed HKLM "$folder" "$programs" "$desktop"
check_no_user_install "the standard user's all-users uninstall"

echo "check-installer: $(basename "$setup") installs, runs and uninstalls for the current user and for all users, upgrades an all-users install with a plain /S, and a standard user's installer and uninstaller start themselves elevated for all users"
