# The tests' emulator in a Windows build: BUILD/wine-run PROGRAM.exe [ARGS...] runs a program
# under Wine in this build folder's own prefix (scripts/wine-env: the prefix, its server, the
# environment every test gets). ctest and the test discovery run test programs through it;
# make test-windows starts the server before ctest and stops it after.
find_program(QUINTAR_WINE wine REQUIRED)
set(QUINTAR_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
file(CONFIGURE OUTPUT ${QUINTAR_WINE_RUN} CONTENT
"#!/bin/sh
exec \"@PROJECT_SOURCE_DIR@/scripts/wine-env\" \"@CMAKE_BINARY_DIR@\" \"@QUINTAR_WINE@\" \"$@\"
" @ONLY)
file(CHMOD ${QUINTAR_WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUINTAR_WINE_RUN})
