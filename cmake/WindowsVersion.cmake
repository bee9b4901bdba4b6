# The version resource (VERSIONINFO) of every program and library we ship on Windows, and our
# icon on the programs: what Explorer's Details tab, Apps & features and deployment tools
# read. Product and file version are the project's; company and product name "Quintar".
#
#   quintar_windows_version(TARGET "DESCRIPTION" [ICON])   (nothing on other systems)
#
# The icon, and the installer's welcome picture, are drawn by windows/make-artwork.py at build
# time (Pillow, Debian's python3-pil): BUILD/artwork/quintar.ico and welcome.bmp, target
# quintar_artwork.
if(NOT WIN32)
  function(quintar_windows_version)
  endfunction()
  return()
endif()

set(QUINTAR_ARTWORK_DIR ${CMAKE_BINARY_DIR}/artwork)
set(QUINTAR_ICON ${QUINTAR_ARTWORK_DIR}/quintar.ico)
set(QUINTAR_WELCOME_BITMAP ${QUINTAR_ARTWORK_DIR}/welcome.bmp)
# Debian's own interpreter, which has python3-pil (another python3 may come first on PATH).
find_program(QUINTAR_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(QUINTAR_SYSTEM_PYTHON3 python3)
add_custom_command(OUTPUT ${QUINTAR_ICON} ${QUINTAR_WELCOME_BITMAP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUINTAR_ARTWORK_DIR}
  COMMAND ${QUINTAR_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/windows/make-artwork.py
          ${QUINTAR_ICON} ${QUINTAR_WELCOME_BITMAP}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/windows/make-artwork.py
  COMMENT "Quintar's icon and welcome picture"
  VERBATIM)
add_custom_target(quintar_artwork DEPENDS ${QUINTAR_ICON} ${QUINTAR_WELCOME_BITMAP})

# The four numbers of a Windows version.
set(QUINTAR_VERSION_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)

function(quintar_windows_version target description)
  set(icon "")
  if(ARGN STREQUAL "ICON")
    # Resource 1 of type RT_GROUP_ICON: the program's icon for Explorer and the shortcuts.
    set(icon "1 ICON \"${QUINTAR_ICON}\"")
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(file_type 1)  # VFT_APP
    set(file_name ${name}${CMAKE_EXECUTABLE_SUFFIX})
  else()
    set(file_type 2)  # VFT_DLL
    get_target_property(prefix ${target} PREFIX)
    if(prefix STREQUAL "prefix-NOTFOUND")
      set(prefix ${CMAKE_SHARED_LIBRARY_PREFIX})
    endif()
    set(file_name ${prefix}${name}${CMAKE_SHARED_LIBRARY_SUFFIX})
  endif()
  set(rc ${CMAKE_BINARY_DIR}/resources/${target}.rc)
  # 0x3F: VS_FFI_FILEFLAGSMASK; 0x40004: VOS_NT_WINDOWS32; 0x409 and 1200: U.S. English, UTF-16.
  file(CONFIGURE OUTPUT ${rc} @ONLY CONTENT "1 VERSIONINFO
FILEVERSION @QUINTAR_VERSION_COMMAS@
PRODUCTVERSION @QUINTAR_VERSION_COMMAS@
FILEFLAGSMASK 0x3F
FILEFLAGS 0
FILEOS 0x40004
FILETYPE @file_type@
FILESUBTYPE 0
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040904B0\"
    BEGIN
      VALUE \"CompanyName\", \"Quintar\"
      VALUE \"FileDescription\", \"@description@\"
      VALUE \"FileVersion\", \"@PROJECT_VERSION@\"
      VALUE \"InternalName\", \"@name@\"
      VALUE \"LegalCopyright\", \"Quintar\"
      VALUE \"OriginalFilename\", \"@file_name@\"
      VALUE \"ProductName\", \"Quintar\"
      VALUE \"ProductVersion\", \"@PROJECT_VERSION@\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x409, 1200
  END
END
@icon@
")
  target_sources(${target} PRIVATE ${rc})
  if(icon)
    add_dependencies(${target} quintar_artwork)
    set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${QUINTAR_ICON})
  endif()
endfunction()
