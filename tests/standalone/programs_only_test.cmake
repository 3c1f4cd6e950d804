# SPDX-License-Identifier: Apache-2.0
# The programs build without GoogleTest: configured with CXVODUZO_TESTS=OFF
# while GoogleTest is hidden from find_package, the tree configures and its
# layer check (run by every build) passes; the same tree with the tests on
# fails to configure, which shows that GoogleTest really was hidden.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCOMPILER=... -P programs_only_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})

function(configure_tree dir tests result_var output_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${COMPILER}
            -DCXVODUZO_TESTS=${tests} -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

configure_tree(${WORK_DIR}/off OFF result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "CXVODUZO_TESTS=OFF without GoogleTest did not configure:\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/off --target cx_layer_check
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT EXISTS ${WORK_DIR}/off/layers.checked)
  message(FATAL_ERROR "the layer check did not run without the tests:\n${output}")
endif()

configure_tree(${WORK_DIR}/on ON result output)
if(result EQUAL 0)
  message(FATAL_ERROR "GoogleTest was not hidden: the tests configured without it")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
