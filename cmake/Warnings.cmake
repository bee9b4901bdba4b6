# Warnings are errors in our own code; outside headers are included as system headers.
function(quintar_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers)
  if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # MinGW's GCC 12 reports "literal" + std::string as an overlapping memcpy (GCC bug 105329),
    # in more places than the 64-bit Linux build does.
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()
