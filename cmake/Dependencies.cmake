# Every outside library, found once for the whole tree (Debian 12 packages, see scripts/install-deps).
find_package(Threads REQUIRED)

if(WIN32)
  # The Windows cross build (cmake/toolchains/mingw-w64.cmake): Debian has no MinGW builds of
  # these, so scripts/install-windows-deps prepares them in QUINTAR_WINDOWS_DEPS. The host's
  # header-only libraries are reached through include-links/, a folder holding only links to
  # them: -I/usr/include would put the host's C headers ahead of MinGW's own.
  set(links ${QUINTAR_WINDOWS_DEPS}/include-links)
  foreach(required ${links}/boost/version.hpp ${links}/spdlog/spdlog.h ${links}/fmt/format.h
                   ${QUINTAR_WINDOWS_DEPS}/include/openssl/ssl.h
                   ${QUINTAR_WINDOWS_DEPS}/lib/libssl.a ${QUINTAR_WINDOWS_DEPS}/lib/libcrypto.a)
    if(NOT EXISTS ${required})
      message(FATAL_ERROR "${required} is missing: run scripts/install-windows-deps ${QUINTAR_WINDOWS_ARCH}")
    endif()
  endforeach()

  add_library(Boost::headers INTERFACE IMPORTED)
  target_include_directories(Boost::headers SYSTEM INTERFACE ${links})
  # Asio's sockets and completion ports.
  target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

  # OpenSSL 3.0, static: ssl before crypto, and crypto's own needs after it.
  add_library(OpenSSL::Crypto STATIC IMPORTED)
  set_target_properties(OpenSSL::Crypto PROPERTIES
    IMPORTED_LOCATION ${QUINTAR_WINDOWS_DEPS}/lib/libcrypto.a
    INTERFACE_INCLUDE_DIRECTORIES ${QUINTAR_WINDOWS_DEPS}/include
    INTERFACE_LINK_LIBRARIES "ws2_32;mswsock;crypt32")
  add_library(OpenSSL::SSL STATIC IMPORTED)
  set_target_properties(OpenSSL::SSL PROPERTIES
    IMPORTED_LOCATION ${QUINTAR_WINDOWS_DEPS}/lib/libssl.a
    INTERFACE_INCLUDE_DIRECTORIES ${QUINTAR_WINDOWS_DEPS}/include
    INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

  # spdlog and fmt header-only, compiled into the library that logs.
  add_library(spdlog::spdlog INTERFACE IMPORTED)
  target_include_directories(spdlog::spdlog SYSTEM INTERFACE ${links})
  target_compile_definitions(spdlog::spdlog INTERFACE SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)

  # GoogleTest from Debian's sources (package googletest), built with the cross compiler.
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR "/usr/src/googletest is missing: run scripts/install-deps (package googletest)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # It names its targets GTest::gtest and GTest::gtest_main, as find_package(GTest) does.

  # The desktop toolkit, the sound server and the image codecs are Linux parts: Windows has
  # its own (GDI+, DirectShow) in the system libraries of quintar_platform.
  return()
endif()

find_package(Boost 1.81 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(spdlog REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
