# Warnings are errors in our own code; outside headers are included as system headers.
# C and C++ only: a program's resource script (its manifest) goes to windres.
function(quintar_warnings target)
  set(options -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
  if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # MinGW's GCC 12 reports "literal" + std::string as an overlapping memcpy (GCC bug 105329),
    # in more places than the 64-bit Linux build does.
    list(APPEND options -Wno-restrict)
  endif()
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:${options}>")
endfunction()
