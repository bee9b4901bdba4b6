# Makes quintar.global.js, a classic script that sets window.Quintar, from the module
# quintar.js: for pages that cannot import a module (a page opened from a file, origin null).
#   cmake -DSOURCE=quintar.js -DTARGET=quintar.global.js -P make-global.cmake
# The module imports nothing and starts every export at the beginning of a line; the script
# is the module's text in a function, with "export " dropped and the exports collected.
if(NOT SOURCE OR NOT TARGET)
  message(FATAL_ERROR "make-global.cmake needs -DSOURCE=... -DTARGET=...")
endif()
file(READ ${SOURCE} module)

if(module MATCHES "(^|\n)import[ {*]")
  message(FATAL_ERROR "${SOURCE} imports another module: the classic script cannot")
endif()

string(REGEX MATCHALL "\nexport (const|class|function|async function) [A-Za-z_$][A-Za-z0-9_$]*" declarations "${module}")
set(names)
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE ".* ([A-Za-z_$][A-Za-z0-9_$]*)$" "\\1" name "${declaration}")
  list(APPEND names ${name})
endforeach()
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "no exports found in ${SOURCE}")
endif()

string(REGEX REPLACE "\nexport (const|class|function|async function) " "\n\\1 " body "${module}")
if(NOT body MATCHES "\nexport default ")
  message(FATAL_ERROR "${SOURCE} has no default export")
endif()
string(REPLACE "\nexport default " "\nconst defaultExport = " body "${body}")
if(body MATCHES "\nexport[ {*]")
  message(FATAL_ERROR "${SOURCE} has an export form this script does not turn into the classic script")
endif()

list(JOIN names ", " exported)
file(WRITE ${TARGET}
  "// quintar.global.js: made from quintar.js by the build (web/make-global.cmake); edit quintar.js.\n"
  "// A classic script: <script src=\"quintar.global.js\"></script> sets window.Quintar, which\n"
  "// holds every export of the module quintar.js (Quintar.connect, Quintar.health, ...).\n"
  "(function (global) {\n"
  "'use strict';\n"
  "${body}\n"
  "global.Quintar = Object.freeze({ ${exported}, default: defaultExport });\n"
  "})(globalThis);\n")
