# Joins the page client into one file, so that a page needs only one: from the public module
# quintar.js and the modules it imports (client/*.js), the module quintar.js as the service
# folder and the npm package hold it, and quintar.global.js, a classic script that sets
# window.Quintar, for pages that cannot import a module (a page opened from a file, origin null).
#   cmake -DENTRY=quintar.js -DMODULE=out/quintar.js -DGLOBAL=out/quintar.global.js -P bundle.cmake
#
# Each module becomes a function of its own, run once in import order (as a browser runs them),
# so the names it does not export stay its own; what it exports is handed out by name. The rules
# the modules keep, each checked here, since a file that breaks one would not run alike:
# - an import is `import { a, b } from './x.js';` at the start of a line, names as they are (no
#   `as`, no default or namespace import), of a module that exports them; no import cycles;
# - an export is `export const|class|function|async function NAME` at the start of a line (no
#   `let`: the bundle hands out a module's values once, after it ran); no two modules export
#   the same name, and none exports `global` or `defaultExport` (the global script's own);
# - the entry has only `export { a, b } from './x.js';` (its public names, in the order
#   window.Quintar lists them), imports, one `export default` and comments.
cmake_minimum_required(VERSION 3.25)
if(NOT ENTRY OR NOT MODULE OR NOT GLOBAL)
  message(FATAL_ERROR "bundle.cmake needs -DENTRY=... -DMODULE=... -DGLOBAL=...")
endif()

set(identifier "[A-Za-z_$][A-Za-z0-9_$]*")
# Without its ';', which would split a list of statements.
set(request "\n(import|export) {([^}]*)} from '([^']*)'")

# The names between the braces of an import or export, as a list; refuses `as` and defaults.
function(brace_names text where out)
  string(REGEX REPLACE "[ \n,]+" ";" names "${text}")
  list(REMOVE_ITEM names "")
  foreach(name IN LISTS names)
    if(NOT name MATCHES "^${identifier}$" OR name STREQUAL "as")
      message(FATAL_ERROR "${where}: '${name}' in an import or export: name each as it is, without 'as'")
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

function(relative_name path out)
  get_filename_component(root ${ENTRY} DIRECTORY)
  file(RELATIVE_PATH name ${root} ${path})
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# Reads a module and the modules it imports, depth first: the global property BUNDLE_ORDER
# lists them in the order they run, each after what it imports.
function(visit path)
  get_property(state GLOBAL PROPERTY "BUNDLE_STATE ${path}")
  relative_name(${path} where)
  if(state STREQUAL "done")
    return()
  elseif(state STREQUAL "visiting")
    message(FATAL_ERROR "${where} imports itself through the modules it imports: no cycles")
  endif()
  set_property(GLOBAL PROPERTY "BUNDLE_STATE ${path}" visiting)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${where}: no such module")
  endif()
  file(READ ${path} text)
  set(text "\n${text}")
  get_filename_component(dir ${path} DIRECTORY)
  string(REGEX MATCHALL "${request}" statements "${text}")
  foreach(statement IN LISTS statements)
    string(REGEX MATCH "${request}" _ "${statement}")
    string(TOUPPER ${CMAKE_MATCH_1} kind)
    set(from ${CMAKE_MATCH_3})
    brace_names("${CMAKE_MATCH_2}" ${where} names)
    if(NOT from MATCHES "^\\.\\.?/")
      message(FATAL_ERROR "${where} imports '${from}': only modules of this client, by a relative name")
    endif()
    if(kind STREQUAL "EXPORT" AND NOT path STREQUAL ENTRY)
      relative_name(${ENTRY} entry)
      message(FATAL_ERROR "${where}: only ${entry} passes on other modules' names (export ... from)")
    endif()
    get_filename_component(target ${from} ABSOLUTE BASE_DIR ${dir})
    visit(${target})
    foreach(name IN LISTS names)
      set_property(GLOBAL APPEND PROPERTY "BUNDLE_${kind}S ${path}" "${name}@${target}")
    endforeach()
  endforeach()

  string(REGEX REPLACE "${request};" "" body "${text}")
  if(body MATCHES "\nimport[ {*'\"]")
    message(FATAL_ERROR "${where}: an import this bundle cannot take (see bundle.cmake)")
  endif()
  if(path STREQUAL ENTRY)
    if(NOT body MATCHES "\nexport default ([^;]*);")
      message(FATAL_ERROR "${where} has no default export")
    endif()
    set_property(GLOBAL PROPERTY BUNDLE_DEFAULT "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "\nexport default [^;]*;" "" rest "${body}")
    string(REGEX REPLACE "\n//[^\n]*" "" rest "${rest}")
    if(NOT rest MATCHES "^[ \n]*$")
      message(FATAL_ERROR "${where}: the entry holds only imports, exports from the modules, its default export and comments")
    endif()
    if(text MATCHES "^(\n//[^\n]*)+")
      set_property(GLOBAL PROPERTY BUNDLE_ENTRY_COMMENT "${CMAKE_MATCH_0}")
    endif()
  else()
    string(REGEX MATCHALL "\nexport (const|class|function|async function) ${identifier}" declarations "${body}")
    set(exported)
    foreach(declaration IN LISTS declarations)
      string(REGEX REPLACE ".* " "" name "${declaration}")
      list(APPEND exported ${name})
    endforeach()
    string(REGEX REPLACE "\nexport (const|class|function|async function) " "\n\\1 " body "${body}")
    if(body MATCHES "\nexport[ {*]")
      message(FATAL_ERROR "${where}: an export this bundle cannot take (see bundle.cmake)")
    endif()
    set_property(GLOBAL PROPERTY "BUNDLE_EXPORTED ${path}" ${exported})
    set_property(GLOBAL PROPERTY "BUNDLE_BODY ${path}" "${body}")
    set_property(GLOBAL APPEND PROPERTY BUNDLE_ORDER ${path})
  endif()
  set_property(GLOBAL PROPERTY "BUNDLE_STATE ${path}" done)
endfunction()

get_filename_component(ENTRY ${ENTRY} ABSOLUTE)
visit(${ENTRY})
get_property(order GLOBAL PROPERTY BUNDLE_ORDER)

# Every name imported is exported where it is imported from; no name is exported twice.
set(all_exported)
foreach(path IN LISTS order ENTRY)
  relative_name(${path} where)
  get_property(wanted GLOBAL PROPERTY "BUNDLE_IMPORTS ${path}")
  get_property(passed GLOBAL PROPERTY "BUNDLE_EXPORTS ${path}")
  foreach(item IN LISTS wanted passed)
    string(REGEX REPLACE "@.*" "" name "${item}")
    string(REGEX REPLACE "^[^@]*@" "" target "${item}")
    get_property(offered GLOBAL PROPERTY "BUNDLE_EXPORTED ${target}")
    if(NOT name IN_LIST offered)
      relative_name(${target} other)
      message(FATAL_ERROR "${where} imports ${name} from ${other}, which does not export it")
    endif()
  endforeach()
  if(NOT path STREQUAL ENTRY)
    get_property(exported GLOBAL PROPERTY "BUNDLE_EXPORTED ${path}")
    foreach(name IN LISTS exported)
      if(name STREQUAL "global" OR name STREQUAL "defaultExport")
        message(FATAL_ERROR "${where} exports ${name}, a name the global script keeps for itself")
      endif()
      if(name IN_LIST all_exported)
        message(FATAL_ERROR "${where} exports ${name}, as another module does: the bundle holds one of each")
      endif()
      list(APPEND all_exported ${name})
    endforeach()
  endif()
endforeach()

# The public names, in the order the entry passes them on.
get_property(passed GLOBAL PROPERTY "BUNDLE_EXPORTS ${ENTRY}")
set(public)
foreach(item IN LISTS passed)
  string(REGEX REPLACE "@.*" "" name "${item}")
  if(name IN_LIST public)
    message(FATAL_ERROR "${ENTRY} exports ${name} twice")
  endif()
  list(APPEND public ${name})
endforeach()
list(JOIN public ", " public_list)

set(modules "")
foreach(path IN LISTS order)
  relative_name(${path} where)
  get_property(body GLOBAL PROPERTY "BUNDLE_BODY ${path}")
  get_property(exported GLOBAL PROPERTY "BUNDLE_EXPORTED ${path}")
  list(JOIN exported ", " names)
  if(names STREQUAL "")
    string(APPEND modules "\n// ${where}\n(() => {${body}\n})();\n")
  else()
    string(APPEND modules "\n// ${where}\nconst { ${names} } = (() => {${body}\nreturn { ${names} };\n})();\n")
  endif()
endforeach()
get_property(default GLOBAL PROPERTY BUNDLE_DEFAULT)
get_property(comment GLOBAL PROPERTY BUNDLE_ENTRY_COMMENT)
get_filename_component(entry_name ${ENTRY} NAME)
set(made "made by the build (web/bundle.cmake) from web/${entry_name} and the modules it imports; edit those.")

file(WRITE ${MODULE}
  "// quintar.js: ${made}${comment}\n"
  "${modules}\n"
  "export { ${public_list} };\n"
  "export default ${default};\n")
file(WRITE ${GLOBAL}
  "// quintar.global.js: ${made}\n"
  "// A classic script: <script src=\"quintar.global.js\"></script> sets window.Quintar, which\n"
  "// holds every export of the module quintar.js (Quintar.connect, Quintar.health, ...).\n"
  "(function (global) {\n"
  "'use strict';\n"
  "${modules}\n"
  "const defaultExport = ${default};\n"
  "global.Quintar = Object.freeze({ ${public_list}, default: defaultExport });\n"
  "})(globalThis);\n")
