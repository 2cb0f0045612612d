# Sourced: where the cross-built libraries, their sources and the tests' wine
# prefix live ($ROWQUILL_WINDOWS_CACHE, by default ~/.cache/rowquill-windows).
cache=${ROWQUILL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/rowquill-windows}
