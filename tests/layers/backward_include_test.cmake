# SPDX-License-Identifier: Apache-2.0
# The layer check on two small trees: one whose includes point down only
# passes; one where the base layer includes an HTTP header, a module
# includes another module, the static module a platform header (its
# allowance has no platform), and a module folder has no allowance at all,
# fails naming each.
#   cmake -DCHECKER=<check_layers.cmake> -DWORK_DIR=<dir> -P backward_include_test.cmake

function(write_tree root)
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/base/text.h "#pragma once\n")
  file(WRITE ${root}/http/request.cpp "#include \"base/text.h\"\n#include \"http/request.h\"\n")
  file(WRITE ${root}/http/request.h "#pragma once\n")
  file(WRITE ${root}/modules/static/files.cpp "#include \"modules/module.h\"\n#include \"http/request.h\"\n")
  file(WRITE ${root}/server/main.cpp "#include \"modules/static/files.h\"\n#include \"tools/tools.h\"\n")
endfunction()

function(run_check root result output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${root} -P ${CHECKER}
                  RESULT_VARIABLE code ERROR_VARIABLE text OUTPUT_VARIABLE ignored)
  set(${result} ${code} PARENT_SCOPE)
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

write_tree(${WORK_DIR}/good)
run_check(${WORK_DIR}/good code text)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "a tree whose includes point down was refused:\n${text}")
endif()

write_tree(${WORK_DIR}/bad)
file(APPEND ${WORK_DIR}/bad/base/text.h "#include \"http/request.h\"\n")
file(WRITE ${WORK_DIR}/bad/modules/connector/run.cpp "#include \"modules/static/files.h\"\n")
file(WRITE ${WORK_DIR}/bad/modules/static/paths.cpp "#include \"platform/platform.h\"\n")
file(WRITE ${WORK_DIR}/bad/modules/newcomer/newcomer_module.cpp "#include \"modules/module.h\"\n")
run_check(${WORK_DIR}/bad code text)
if(code EQUAL 0)
  message(FATAL_ERROR "backward includes were not refused")
endif()
foreach(expected "base/text.h (base) includes http/request.h (http)"
                 "modules/connector/run.cpp (modules/connector) includes modules/static/files.h (modules/static)"
                 "modules/static/paths.cpp (modules/static) includes platform/platform.h (platform)"
                 "modules/newcomer/newcomer_module.cpp (modules/newcomer): the module has no allowance")
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the refusal does not name \"${expected}\":\n${text}")
  endif()
endforeach()
