# Cross-building for Windows with Debian's MinGW-w64 (the -posix compilers: the -win32 thread
# model has no std::mutex). QUINTAR_WINDOWS_ARCH picks i686 (the primary target: the pen
# vendors' DLLs are 32-bit) or x86_64; the presets windows-x86 and windows-x64 set it.
# Outside libraries come from QUINTAR_WINDOWS_DEPS (scripts/install-windows-deps): OpenSSL
# cross-built from Debian's source package, and an include folder holding only links to the
# host's header-only libraries (Boost, spdlog, fmt), since -I/usr/include breaks MinGW's own
# headers.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT QUINTAR_WINDOWS_ARCH)
  set(QUINTAR_WINDOWS_ARCH i686)
endif()
set(QUINTAR_WINDOWS_ARCH ${QUINTAR_WINDOWS_ARCH} CACHE STRING "i686 or x86_64")
if(QUINTAR_WINDOWS_ARCH STREQUAL "i686")
  set(CMAKE_SYSTEM_PROCESSOR x86)
else()
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
endif()
set(triple ${QUINTAR_WINDOWS_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT QUINTAR_WINDOWS_DEPS)
  if(DEFINED ENV{XDG_CACHE_HOME})
    set(QUINTAR_WINDOWS_DEPS $ENV{XDG_CACHE_HOME}/quintar/windows-${QUINTAR_WINDOWS_ARCH})
  else()
    set(QUINTAR_WINDOWS_DEPS $ENV{HOME}/.cache/quintar/windows-${QUINTAR_WINDOWS_ARCH})
  endif()
endif()
set(QUINTAR_WINDOWS_DEPS ${QUINTAR_WINDOWS_DEPS} CACHE PATH "Cross-built libraries and header links")

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${QUINTAR_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No MinGW runtime DLLs to ship: the C and C++ runtimes are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Programs built here run under Wine in the tests.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
