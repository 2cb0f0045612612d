# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads).
# ROWQUILL_WINDOWS_PREFIX names the folder the cross-built libraries live in.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSTEM_VERSION 6.1) # Windows 7

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")

# Nothing newer than Windows 7 may be called unchecked.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")

if(DEFINED ENV{ROWQUILL_WINDOWS_PREFIX})
    set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 $ENV{ROWQUILL_WINDOWS_PREFIX} $ENV{ROWQUILL_WINDOWS_PREFIX}/qt)
else()
    set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
endif()
# Programs (moc, windres, nasm) come from the build machine; everything linked
# comes from the Windows folders.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
