# Wine in a Windows build folder (scripts/wine-env: the folder's own prefix, its server, the
# environment every program gets): BUILD/wine-run PROGRAM.exe [ARGS...] runs a program, and
# BUILD/wine-test, the same for a test, is the tests' emulator, through which ctest and the
# test discovery run test programs. make test-windows starts the server before ctest and
# stops it after.
find_program(QUINTAR_WINE wine REQUIRED)
foreach(script wine-run wine-test)
  if(script STREQUAL "wine-test")
    set(mode " --test")
  else()
    set(mode "")
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/${script} CONTENT
"#!/bin/sh
exec \"@PROJECT_SOURCE_DIR@/scripts/wine-env\" \"@CMAKE_BINARY_DIR@\"@mode@ \"@QUINTAR_WINE@\" \"$@\"
" @ONLY)
  file(CHMOD ${CMAKE_BINARY_DIR}/${script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-test)
