# SPDX-License-Identifier: Apache-2.0
# Fails when a source file includes a header of a layer above its own
# (docs/source-layout.md). Run by the build on every change of src/ and
# by a test on a tree with a backward include:
#   cmake -DSOURCE_DIR=<src> [-DSTAMP=<file>] -P check_layers.cmake
#
# A file's layer is the first folder under src/, or "modules/<name>" for
# a module; "modules" alone is the module interface.

cmake_minimum_required(VERSION 3.25)

set(allowed_base base)
set(allowed_http base http)
set(allowed_config base config)
set(allowed_platform base config platform)
set(allowed_passwords base passwords)
set(allowed_modules base http config modules)
# Each module: the interface, the layers below that it needs, and its own
# folder only. A module folder without a line here is refused.
set(allowed_modules/static base http config modules)
set(allowed_modules/embedded base http config modules)
set(allowed_modules/connector base http config platform modules)
set(allowed_modules/dashboard base http config platform passwords modules)
set(allowed_tools base tools)
set(allowed_server base http config platform passwords modules tools server)
set(allowed_cxpasswd base passwords cxpasswd)
set(allowed_cxlocaldb base cxlocaldb)

function(layer_of relative out)
  string(REGEX MATCH "^[^/]+" top "${relative}")
  if(top STREQUAL "modules" AND relative MATCHES "^modules/([^/]+)/")
    set(${out} "modules/${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "${top}" PARENT_SCOPE)
  endif()
endfunction()

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.h)
set(faults "")
foreach(file ${sources})
  layer_of("${file}" layer)
  if(DEFINED allowed_${layer})
    set(allowed ${allowed_${layer}})
    if(layer MATCHES "^modules/")
      list(APPEND allowed ${layer})
    endif()
  elseif(layer MATCHES "^modules/")
    string(APPEND faults "  ${file} (${layer}): the module has no allowance in check_layers.cmake\n")
    continue()
  else()
    continue() # the demo and other programs of their own
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^#include \"[^\"]+/[^\"]+\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    layer_of("${header}" used)
    if(layer STREQUAL "server" AND used MATCHES "^modules/")
      continue() # the registry creates every module
    endif()
    if(NOT used IN_LIST allowed)
      string(APPEND faults "  ${file} (${layer}) includes ${header} (${used})\n")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "A layer includes a layer above it or beside it:\n${faults}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
