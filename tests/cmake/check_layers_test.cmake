# The layers' include check run over a small tree of its own, one source at
# a time: each way of reaching a header it must refuse, and the includes it
# must let through.  Run as a script:
#   cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -P check_layers_test.cmake

cmake_minimum_required(VERSION 3.20)

set(tree ${WORK}/check_layers_tree)
file(REMOVE_RECURSE ${tree})
foreach(header control/startup.h link/frame.h tui/screen.h platform/base/clock.h platform/pc/pc_internal.h)
  file(WRITE ${tree}/${header} "#pragma once\n")
endforeach()

# Each case: the text of link/frame.cpp (with <semicolon> for a ';', which
# would split the list), and what the check says of it (an empty answer: it
# passes).
set(cases
  "#include \"link/frame.h\"\n#include <string>\n#include <sys/stat.h>\n#include \"tui/screen.h\"\n#include \"platform/base/clock.h\"\n"
  ""
  "#include <control/startup.h>\n"
  "frame.cpp:1 includes <control/startup.h>: a header of the program in angle brackets, against the order"
  "#include <tui/screen.h>\n"
  "frame.cpp:1 includes <tui/screen.h>: a header of the program in angle brackets"
  "#include \"link/frame.h\"\n#include \"link/../control/startup.h\"\n"
  "frame.cpp:2 includes \"link/../control/startup.h\" \\(control/startup.h\\): not spelled from the source root, against the order"
  "#include \"../control/startup.h\"\n"
  "frame.cpp:1 includes \"../control/startup.h\" \\(control/startup.h\\): not spelled from the source root, against the order"
  "  #  include \"control/startup.h\" // a comment<semicolon> with a semicolon\n"
  "frame.cpp:1 includes \"control/startup.h\": against the order"
  "#include \"frame.h\"\n"
  "frame.cpp:1 includes \"frame.h\" \\(link/frame.h\\): not spelled from the source root"
  "#define UP \"control/startup.h\"\n#include UP\n"
  "frame.cpp:2: \"#include UP\" includes through a macro"
  "#include_next \"control/startup.h\"\n"
  "frame.cpp:1 includes \"control/startup.h\": against the order"
  "#include \"platform/pc/pc_internal.h\"\n"
  "frame.cpp:1 includes \"platform/pc/pc_internal.h\": a header inside platform/pc/ only")

set(failures "")
list(LENGTH cases count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET cases ${i} text)
  list(GET cases ${j} expected)
  string(REPLACE "<semicolon>" ";" text "${text}")
  file(WRITE ${tree}/link/frame.cpp "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -DUNIT=link
                          "-DALLOWED=platform/base;platform/pc;tui" -DORDER=test -DSTAMP=${tree}/stamp
                          -P ${CHECK}
                  RESULT_VARIABLE result ERROR_VARIABLE said OUTPUT_QUIET)
  string(REPLACE "\n" " " said_flat "${said}")
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      string(APPEND failures "refused what it must let through:\n${text}\n${said}\n")
    endif()
  elseif(result EQUAL 0 OR NOT said_flat MATCHES "${expected}")
    string(APPEND failures "case ${text}\nwanted: ${expected}\ngot (${result}): ${said}\n")
  endif()
endforeach()

# A source that is a symbolic link is refused whatever it holds.
file(WRITE ${tree}/link/frame.cpp "")
file(CREATE_LINK ${tree}/control/startup.h ${tree}/link/startup.h SYMBOLIC)
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -DUNIT=link "-DALLOWED=tui" -DORDER=test
                        -DSTAMP=${tree}/stamp -P ${CHECK}
                RESULT_VARIABLE result ERROR_VARIABLE said OUTPUT_QUIET)
if(result EQUAL 0 OR NOT said MATCHES "link/startup.h is a symbolic link")
  string(APPEND failures "a symbolic link passed (${result}): ${said}\n")
endif()

file(REMOVE_RECURSE ${tree})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
