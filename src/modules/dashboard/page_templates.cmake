# SPDX-License-Identifier: Apache-2.0
# Builds the dashboard's page templates into the program. Every page is
# its own body (templates/<page>.body.html) set into the frame all pages
# share (templates/frame.html). Included by the top-level CMakeLists.txt
# once the core library exists, this file adds the build steps; run as a
# script (cmake -DOUT_DIR=... -P) at build time, it assembles the complete
# templates into OUT_DIR, from which the embedded assets' generator makes
# a source that registers them with the dashboard, in the order below.

# A page: template name | title | its tab in the navigation | the frame's
# optional lines (marked @IF_<name>@ there) that the page keeps.
set(CX_PAGES
  "documentation|Documentation|docs|MAIN_JS"
  "status|Status|status|"
  "security|Security|security|MAIN_JS,PASSFAIL"
  "database|Database|database|MAIN_JS,PASSFAIL"
  "apps|Applications|apps|MAIN_JS,PASSFAIL"
  "activity|Activity|activity|")
set(CX_TEMPLATE_DIR ${CMAKE_CURRENT_LIST_DIR}/templates)
set(CX_PAGE_FIELDS "^([^|]+)\\|([^|]+)\\|([^|]+)\\|([^|]*)$")

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT DEFINED OUT_DIR)
    message(FATAL_ERROR "page_templates.cmake needs -DOUT_DIR=...")
  endif()
  file(READ ${CX_TEMPLATE_DIR}/frame.html frame)
  foreach(page IN LISTS CX_PAGES)
    if(NOT page MATCHES "${CX_PAGE_FIELDS}")
      message(FATAL_ERROR "page entry \"${page}\" is not name|title|tab|lines")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(tab ${CMAKE_MATCH_3})
    string(REPLACE "," ";" kept "${CMAKE_MATCH_4}")
    string(REPLACE "@TITLE@" "${CMAKE_MATCH_2}" text "${frame}")
    foreach(line IN LISTS kept)
      string(REPLACE "@IF_${line}@" "" text "${text}")
    endforeach()
    string(REGEX REPLACE "@IF_[A-Z_]+@[^\n]*\n" "" text "${text}")
    if(NOT text MATCHES "@ACTIVE_${tab}@")
      message(FATAL_ERROR "frame.html has no navigation link for the tab ${tab}")
    endif()
    string(REPLACE "@ACTIVE_${tab}@" " class=\"active\"" text "${text}")
    string(REGEX REPLACE "@ACTIVE_[a-z]+@" "" text "${text}")
    # The body goes in last, so that nothing in it is taken for a placeholder.
    string(REPLACE "@BODY@" "" leftover "${text}")
    if(leftover MATCHES "@[A-Za-z_]+@")
      message(FATAL_ERROR "frame.html keeps ${CMAKE_MATCH_0} for the page ${name}")
    endif()
    file(READ ${CX_TEMPLATE_DIR}/${name}.body.html body)
    string(REPLACE "@BODY@" "${body}" text "${text}")
    file(WRITE ${OUT_DIR}/${name}.html "${text}")
  endforeach()
  return()
endif()

set(CX_PAGE_DIR ${CMAKE_BINARY_DIR}/generated/page_templates)
set(CX_PAGE_TEMPLATES "")
set(CX_PAGE_SOURCES ${CX_TEMPLATE_DIR}/frame.html)
foreach(page IN LISTS CX_PAGES)
  string(REGEX REPLACE "${CX_PAGE_FIELDS}" "\\1" name "${page}")
  list(APPEND CX_PAGE_TEMPLATES ${name}.html)
  list(APPEND CX_PAGE_SOURCES ${CX_TEMPLATE_DIR}/${name}.body.html)
endforeach()
list(TRANSFORM CX_PAGE_TEMPLATES PREPEND ${CX_PAGE_DIR}/ OUTPUT_VARIABLE CX_PAGE_FILES)
list(JOIN CX_PAGE_TEMPLATES "," CX_TEMPLATE_NAMES)

add_custom_command(
  OUTPUT ${CX_PAGE_FILES}
  COMMAND ${CMAKE_COMMAND} -DOUT_DIR=${CX_PAGE_DIR} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${CX_PAGE_SOURCES} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Assembling the dashboard page templates"
  VERBATIM)

set(CX_TEMPLATE_SOURCE ${CMAKE_BINARY_DIR}/generated/page_templates.cpp)
add_custom_command(
  OUTPUT ${CX_TEMPLATE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DASSET_DIR=${CX_PAGE_DIR} -DASSETS=${CX_TEMPLATE_NAMES}
          -DOUTPUT=${CX_TEMPLATE_SOURCE} -DHEADER=modules/dashboard/page_tags.h
          -DREGISTER=add_page_templates -DADD=add_page_template
          -P ${PROJECT_SOURCE_DIR}/src/modules/embedded/embed_assets.cmake
  DEPENDS ${CX_PAGE_FILES} ${PROJECT_SOURCE_DIR}/src/modules/embedded/embed_assets.cmake
  COMMENT "Embedding the dashboard page templates"
  VERBATIM)
target_sources(cx_module_dashboard PRIVATE ${CX_TEMPLATE_SOURCE})
