# The application manifest of every program we ship on Windows, embedded as its resource 1
# (RT_MANIFEST) by MinGW's windres. A program that has one ignores a NAME.exe.manifest and a
# NAME.exe.local beside it: without it, whoever may write the program's folder could redirect
# the DLLs it loads to a file of their own. The manifest also asks for no elevation
# (asInvoker), names the Windows versions the programs are written for (Vista to 11), makes
# them DPI aware per monitor and loads common controls 6 for the save dialog.
#
#   quintar_windows_manifest(TARGET)   (nothing on other systems)
set(QUINTAR_MANIFEST_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/windows/application.manifest.in)

function(quintar_windows_manifest target)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(QUINTAR_MANIFEST_NAME ${name})
  # A manifest's version has four numbers.
  set(QUINTAR_MANIFEST_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
    set(QUINTAR_MANIFEST_ARCH x86)
  else()
    set(QUINTAR_MANIFEST_ARCH amd64)
  endif()
  # Never beside the program (as NAME.exe.manifest it would be read as an external one).
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/manifests)
  configure_file(${QUINTAR_MANIFEST_TEMPLATE} ${dir}/${target}.xml @ONLY)
  # 1: CREATEPROCESS_MANIFEST_RESOURCE_ID; 24: RT_MANIFEST.
  file(CONFIGURE OUTPUT ${dir}/${target}.rc CONTENT "1 24 \"${dir}/${target}.xml\"\n" @ONLY)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  set_property(SOURCE ${dir}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS ${dir}/${target}.xml)
endfunction()
