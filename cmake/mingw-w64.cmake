# Cross-compiling for 64-bit Windows with mingw-w64 (the posix thread model: std::thread and
# std::mutex need it), from Debian's g++-mingw-w64-x86-64-posix:
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# With Qt 6 for Windows (a mingw_64 kit) and OpenSSL for Windows, the whole tree is built: name
# their folders in ORVEL_WINDOWS_ROOTS (a list) and the host's Qt tools of the same version in
# QT_HOST_PATH, e.g.
#
#   cmake ... -DORVEL_WINDOWS_ROOTS="/opt/Qt/6.4.2/mingw_64;/opt/openssl-mingw64" -DQT_HOST_PATH=/opt/Qt/6.4.2/gcc_64
#
# Without Qt for Windows only the Qt-free core and its transport test are built (ORVEL_CORE_ONLY,
# see the top CMakeLists.txt). Libraries and packages are looked up only below the mingw-w64
# folder and ORVEL_WINDOWS_ROOTS, never among the build machine's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

set(ORVEL_WINDOWS_ROOTS "" CACHE STRING "Folders of Qt 6 and OpenSSL built for Windows (mingw-w64), a list")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVEL_WINDOWS_ROOTS)
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw} ${ORVEL_WINDOWS_ROOTS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
