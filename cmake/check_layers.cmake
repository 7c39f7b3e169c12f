# The layers' include check: every source of one layer's folder may include
# (with a quoted path from the source root) only headers of its own layer
# and of the layers below it.  Run as a script:
#   cmake -DSOURCE_DIR=<root> -DLAYER=<folder> -DBELOW=<folders below> -DSTAMP=<file> -P check_layers.cmake
# Fails with the file, the line and the include that runs upward.

cmake_minimum_required(VERSION 3.20)

set(allowed ${LAYER} ${BELOW})
string(REPLACE ";" "/, " allowed_text "${allowed}")
file(GLOB_RECURSE sources ${SOURCE_DIR}/${LAYER}/*.cpp ${SOURCE_DIR}/${LAYER}/*.h)
list(SORT sources)
set(problems "")
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
    string(REGEX REPLACE "/.*$" "" folder "${included}")
    if(NOT included MATCHES "/" OR NOT folder IN_LIST allowed)
      string(APPEND problems "  ${shown} includes \"${included}\"\n")
    endif()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "Include against the layers (platform < tui < link < transfer < control): "
                      "${LAYER}/ may include only ${allowed_text}/\n${problems}")
endif()
file(WRITE ${STAMP} "")
