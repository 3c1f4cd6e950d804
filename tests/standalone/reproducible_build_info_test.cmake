# SPDX-License-Identifier: Apache-2.0
# With SOURCE_DATE_EPOCH set, two builds by different users in different
# time zones write the same build facts: the date of that moment in UTC
# and no user or host of their own. Without it, the facts name the one who
# builds, as they always did.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCOMPILER=... -P reproducible_build_info_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})

# Configures `dir` as `user` in time zone `zone`; the build facts header.
function(configure_as dir user zone out)
  set(ENV{USER} ${user})
  set(ENV{TZ} ${zone})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${COMPILER}
            -DCXVODUZO_TESTS=OFF
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "configuring ${dir} as ${user} failed:\n${output}")
  endif()
  file(READ ${dir}/generated/base/build_facts.h facts)
  set(${out} "${facts}" PARENT_SCOPE)
endfunction()

cmake_host_system_information(RESULT this_host QUERY HOSTNAME)

# 1700000000 is Nov 14 2023 22:13:20 UTC: 08:13:20 the next day at UTC+14.
set(ENV{SOURCE_DATE_EPOCH} 1700000000)
configure_as(${WORK_DIR}/one alice UTC0 one)
configure_as(${WORK_DIR}/two bob XYZ-14 two)
if(NOT one STREQUAL two)
  message(FATAL_ERROR "two builds at one SOURCE_DATE_EPOCH differ:\n${one}\n--- and ---\n${two}")
endif()
foreach(expected "CXVODUZO_BUILD_DATE \"Nov 14 2023 22:13:20\"" "CXVODUZO_BUILD_USER \"builder\""
                 "CXVODUZO_BUILD_HOST \"reproducible\"")
  string(FIND "${one}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the build facts lack ${expected}:\n${one}")
  endif()
endforeach()

# Without it, the user and the host are the build's own again.
unset(ENV{SOURCE_DATE_EPOCH})
configure_as(${WORK_DIR}/one carol UTC0 own)
foreach(expected "CXVODUZO_BUILD_USER \"carol\"" "CXVODUZO_BUILD_HOST \"${this_host}\"")
  string(FIND "${own}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "without SOURCE_DATE_EPOCH the build facts lack ${expected}:\n${own}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
