# Every C and C++ compile of every preset goes through ccache when it is installed
# (scripts/install-deps, scripts/install-windows-deps), into its cache in ~/.cache/ccache, so
# that a build in another clone or folder of the same sources reuses what this one compiled:
#   - CCACHE_BASEDIR: paths under the checkout reach the compiler relative to the build
#     folder, the same in every clone (__FILE__ becomes relative too);
#   - -fdebug-prefix-map: the sanitizer builds' debug information names the checkout as ".",
#     so ccache's hash of the working folder (kept in debug information) is the same in
#     every clone.
# QUINTAR_CCACHE=OFF, or a launcher of one's own, turns it off.
option(QUINTAR_CCACHE "Compile through ccache when it is installed" ON)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.>)
endif()
if(NOT QUINTAR_CCACHE OR DEFINED CMAKE_CXX_COMPILER_LAUNCHER OR DEFINED CMAKE_C_COMPILER_LAUNCHER)
  return()
endif()
find_program(QUINTAR_CCACHE_PROGRAM ccache)
find_program(QUINTAR_ENV_PROGRAM env)
if(NOT QUINTAR_CCACHE_PROGRAM OR NOT QUINTAR_ENV_PROGRAM)
  return()
endif()
set(launcher ${QUINTAR_ENV_PROGRAM} CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} ${QUINTAR_CCACHE_PROGRAM})
set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
