# Sourced: sets up wine to run the Windows build here. Exports WINEPREFIX (the
# tests' own prefix, made once under a lock), WINEPATH (where Qt's and MinGW's
# DLLs are) and WINEDEBUG; needs $cache (the cache build-deps.sh fills).

export WINEPREFIX=${ROWQUILL_WINEPREFIX:-$cache/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
mingw_runtime=$(dirname "$(realpath "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")")
winpthread=$(dirname "$(realpath "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")")
# Wine's drive Z: is the root of this machine's file system.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
export WINEPATH="$(windows_path "$cache/prefix/qt/bin");$(windows_path "$cache/prefix/bin");$(windows_path "$mingw_runtime");$(windows_path "$winpthread")"

if [ ! -f "$WINEPREFIX/.rowquill-ready" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.rowquill-ready" ]; then
            wineboot -i >/dev/null 2>&1
            # Windows' Chinese fonts are not here: a CJK font installed on this
            # machine stands in for them, in this prefix only.
            for font in "Microsoft YaHei" "Microsoft YaHei UI" "微软雅黑" "SimSun" "宋体" "NSimSun" "SimHei" "黑体"; do
                wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /t REG_SZ /d "Noto Sans CJK SC" /f \
                    >/dev/null 2>&1
            done
            wineserver -w
            touch "$WINEPREFIX/.rowquill-ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi
