# The platform layer of the target system (docs/ARCHITECTURE.md): src/platform/linux/ or
# src/platform/win32/, and the portable parts in src/platform/common/ when there are any.
#   QUINTAR_INI_SOURCES       the INI and path part (quintar_ini, also used by the two
#                             libraries): every file named after Ini.h, ExePath.h, TempFiles.h,
#                             DescriptorLimit.h (the WebSocket library's connection cap) or
#                             ListenSocket.h (its listeners' and the policy server's port claim)
#                             or win32/SystemMessage.h (the system's words in their errors);
#   QUINTAR_PLATFORM_SOURCES  the rest (quintar_platform);
#   QUINTAR_PLATFORM_MISSING  the files of src/platform/linux/ without a twin for the target;
#   QUINTAR_PLATFORM_COMPLETE none missing;
#   QUINTAR_PACKAGE_ARCH      on Windows, x86 or x64.
# While a platform is being written, the static libraries are built from what is there and
# the programs that need a missing part are left out (src/, tools/, tests/ read these).
set(platform_dir ${PROJECT_SOURCE_DIR}/src/platform)
if(WIN32)
  set(QUINTAR_PLATFORM_OS win32)
  # The Windows packages' architecture, in their names (packaging/windows, tests/install).
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
    set(QUINTAR_PACKAGE_ARCH x86)
  else()
    set(QUINTAR_PACKAGE_ARCH x64)
  endif()
else()
  set(QUINTAR_PLATFORM_OS linux)
endif()
file(GLOB platform_os_sources CONFIGURE_DEPENDS ${platform_dir}/${QUINTAR_PLATFORM_OS}/*.cpp)
file(GLOB platform_common_sources CONFIGURE_DEPENDS ${platform_dir}/common/*.cpp)
set(ini_facilities Ini ExePath TempFiles DescriptorLimit ListenSocket SystemMessage)
list(JOIN ini_facilities "|" ini_pattern)

set(QUINTAR_INI_SOURCES)
set(QUINTAR_PLATFORM_SOURCES)
foreach(source ${platform_common_sources} ${platform_os_sources})
  get_filename_component(name ${source} NAME)
  if(name MATCHES "^(${ini_pattern})")
    list(APPEND QUINTAR_INI_SOURCES ${source})
  else()
    list(APPEND QUINTAR_PLATFORM_SOURCES ${source})
  endif()
endforeach()

# The Linux folder is the whole layer: each of its files has a twin of the same name in the
# other system's folder or in common/.
set(QUINTAR_PLATFORM_MISSING)
if(NOT QUINTAR_PLATFORM_OS STREQUAL "linux")
  file(GLOB linux_sources CONFIGURE_DEPENDS ${platform_dir}/linux/*.cpp)
  foreach(source ${linux_sources})
    get_filename_component(name ${source} NAME)
    if(NOT EXISTS ${platform_dir}/${QUINTAR_PLATFORM_OS}/${name} AND NOT EXISTS ${platform_dir}/common/${name})
      get_filename_component(facility ${source} NAME_WE)
      list(APPEND QUINTAR_PLATFORM_MISSING ${facility})
    endif()
  endforeach()
endif()

set(QUINTAR_PLATFORM_COMPLETE TRUE)
if(QUINTAR_PLATFORM_MISSING)
  set(QUINTAR_PLATFORM_COMPLETE FALSE)
  list(JOIN QUINTAR_PLATFORM_MISSING ", " missing)
  message(STATUS "src/platform/${QUINTAR_PLATFORM_OS}/ has no ${missing} yet: "
                 "the programs that need them are not built")
endif()
