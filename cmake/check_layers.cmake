# The layers' include check: every source of one unit of the layers (a
# layer's folder, or a part of platform/) may include only headers of its
# own unit and of the units below it, each spelled in quotes from the
# source root as it stands (no "." or ".." in it), and a header named
# *_internal.h only from its own folder.  A header of the program in angle
# brackets, an include through a macro and a source that is a symbolic
# link are refused as well, since each could pass a header by the rule.
# Run as a script:
#   cmake -DSOURCE_DIR=<root> -DUNIT=<unit> -DALLOWED=<units> -DORDER=<text> -DSTAMP=<file>
#         -P check_layers.cmake
# A unit is a folder from the root (link, platform/bus) or a file pair by
# its path without the extension (platform/backend).  Fails with the file,
# the line, the include and what is wrong with it.

cmake_minimum_required(VERSION 3.20)

# The sources of a unit: its folder's, or its file pair.
function(unit_sources unit out)
  if(IS_DIRECTORY ${SOURCE_DIR}/${unit})
    file(GLOB_RECURSE found LIST_DIRECTORIES false ${SOURCE_DIR}/${unit}/*.cpp ${SOURCE_DIR}/${unit}/*.h)
  else()
    file(GLOB found LIST_DIRECTORIES false ${SOURCE_DIR}/${unit}.cpp ${SOURCE_DIR}/${unit}.h)
  endif()
  list(SORT found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The number of the first line of a file that starts with `text` (for the
# message of a failed check only).
function(line_of file text out)
  file(READ ${file} content)
  string(FIND "${content}" "${text}" at)
  string(SUBSTRING "${content}" 0 ${at} before)
  string(REGEX MATCHALL "\n" breaks "${before}")
  list(LENGTH breaks count)
  math(EXPR count "${count} + 1")
  set(${out} ${count} PARENT_SCOPE)
endfunction()

# True when a path from the root belongs to one of the units.
function(in_units path units out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(unit IN LISTS units)
    string(REGEX REPLACE "\\.[^./]*$" "" stem "${path}")
    string(FIND "${path}" "${unit}/" at)
    if(at EQUAL 0 OR stem STREQUAL unit)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# The program's top folders: an angle include that starts with one of them
# names a header of the program.
file(GLOB tops LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
set(folders "")
foreach(top IN LISTS tops)
  if(IS_DIRECTORY ${SOURCE_DIR}/${top} AND NOT top MATCHES "^\\.")
    list(APPEND folders ${top})
  endif()
endforeach()

set(allowed ${UNIT} ${ALLOWED})
unit_sources(${UNIT} sources)
set(problems "")
foreach(source IN LISTS sources)
  file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
  if(IS_SYMLINK ${source})
    string(APPEND problems "  ${shown} is a symbolic link\n")
    continue()
  endif()
  get_filename_component(here ${shown} DIRECTORY)
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*(include|include_next|import)([^A-Za-z0-9_]|$)")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*#[ \t]*(include|include_next|import)")
      continue()   # the rest of a line that held a ';'
    endif()
    if(line MATCHES "^[ \t]*#[ \t]*[a-z_]+[ \t]*\"([^\"]*)\"")
      set(included "${CMAKE_MATCH_1}")
      set(angle FALSE)
    elseif(line MATCHES "^[ \t]*#[ \t]*[a-z_]+[ \t]*<([^>]*)>")
      set(included "${CMAKE_MATCH_1}")
      set(angle TRUE)
    else()
      string(STRIP "${line}" text)
      line_of("${source}" "${line}" number)
      string(APPEND problems "  ${shown}:${number}: \"${text}\" includes through a macro or a continued line\n")
      continue()
    endif()
    # Where the include leads from the root, and from the including file's
    # folder (where a quoted include is looked for first).
    set(normal "${included}")
    cmake_path(NORMAL_PATH normal)
    set(local "${here}/${included}")
    cmake_path(NORMAL_PATH local)
    string(REGEX REPLACE "/.*$" "" first "${normal}")
    set(reasons "")
    if(angle)
      if(NOT first IN_LIST folders AND NOT EXISTS ${SOURCE_DIR}/${normal})
        continue()   # a header of the system or of a library
      endif()
      list(APPEND reasons "a header of the program in angle brackets")
      set(leads "${normal}")
      set(shown_include "<${included}>")
    else()
      set(shown_include "\"${included}\"")
      if(EXISTS ${SOURCE_DIR}/${local})
        set(leads "${local}")
      else()
        set(leads "${normal}")
      endif()
      if(NOT leads STREQUAL included OR NOT normal STREQUAL included OR included MATCHES "\\\\"
         OR NOT included MATCHES "/")
        list(APPEND reasons "not spelled from the source root")
      endif()
    endif()
    in_units("${leads}" "${allowed}" ok)
    if(NOT ok)
      list(APPEND reasons "against the order")
    elseif(leads MATCHES "_internal\\.h$")
      get_filename_component(owner ${leads} DIRECTORY)
      if(NOT owner STREQUAL here)
        list(APPEND reasons "a header inside ${owner}/ only")
      endif()
    endif()
    if(reasons)
      if(NOT leads STREQUAL included)
        string(APPEND shown_include " (${leads})")
      endif()
      string(REPLACE ";" ", " reasons "${reasons}")
      line_of("${source}" "${line}" number)
      string(APPEND problems "  ${shown}:${number} includes ${shown_include}: ${reasons}\n")
    endif()
  endforeach()
endforeach()
if(problems)
  string(REPLACE ";" ", " allowed_text "${allowed}")
  message(FATAL_ERROR "Include against the layers (${ORDER}): "
                      "${UNIT} may include only ${allowed_text}\n${problems}")
endif()
file(WRITE ${STAMP} "")
