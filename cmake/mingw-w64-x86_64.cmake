# Cross-builds for 64-bit Windows with Debian's mingw-w64 compilers. The posix thread model gives
# std::thread and std::mutex; everything, the compiler's own runtime included, is linked statically
# so the program is one self-contained .exe.
#
#   cmake -S . -B build-windows/client -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTALUVO_WINDOWS_DEPS=$(scripts/windows-deps)
#
# TALUVO_WINDOWS_DEPS is the prefix scripts/windows-deps built; without it the prefix that script
# built last (build-windows/deps/current) is used.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TALUVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TALUVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALUVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TALUVO_MINGW_TRIPLE}-windres)

if(NOT TALUVO_WINDOWS_DEPS)
  if(DEFINED ENV{TALUVO_WINDOWS_DEPS})
    set(TALUVO_WINDOWS_DEPS "$ENV{TALUVO_WINDOWS_DEPS}")
  else()
    get_filename_component(TALUVO_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build-windows/deps/current" ABSOLUTE)
  endif()
endif()
# The symlink "current" is resolved so that paths match the ones written into the .pc files.
get_filename_component(TALUVO_WINDOWS_DEPS "${TALUVO_WINDOWS_DEPS}" REALPATH)
set(TALUVO_WINDOWS_DEPS "${TALUVO_WINDOWS_DEPS}" CACHE PATH "Prefix of the static Windows libraries (scripts/windows-deps)")
# try_compile projects read this file again and need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TALUVO_WINDOWS_DEPS)

# Libraries, headers and CMake packages come only from the prefix and the compiler's own Windows
# tree: a host header or library must never slip into a Windows build.
set(CMAKE_FIND_ROOT_PATH "${TALUVO_WINDOWS_DEPS}" /usr/${TALUVO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH "${TALUVO_WINDOWS_DEPS}")

# pkg-config answers from the prefix alone (its .pc files carry the full static link lines).
set(ENV{PKG_CONFIG_LIBDIR} "${TALUVO_WINDOWS_DEPS}/lib/pkgconfig:${TALUVO_WINDOWS_DEPS}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-static-libs.cmake")
# -static makes the linker take libwinpthread.a and the other .a files over their import libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# CTest runs cross-built test programs through wine, in the build tree's own wine prefix.
get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run" ABSOLUTE)
