# Warnings are errors in our own code; outside headers are included as system headers.
function(quintar_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers)
endfunction()
