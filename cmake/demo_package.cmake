# SPDX-License-Identifier: Apache-2.0
# The demo order list: the program cxdemo (its pages, backed by SQLite) and
# the sample application package cxdemo.pkg built from packages/demo with
# the program added, installed as packages/cxdemo.pkg for the dashboard's
# Applications tab (or scripts/demo.sh) to install.
find_package(SQLite3 REQUIRED)
find_program(CX_TAR tar REQUIRED)
if(NOT CMAKE_STRIP)
  message(FATAL_ERROR "strip (binutils) is needed to pack the demo program")
endif()

file(GLOB CXDEMO_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/demo/*.cpp)
add_executable(cxdemo ${CXDEMO_SOURCES})
target_link_libraries(cxdemo PRIVATE SQLite::SQLite3)
target_link_options(cxdemo PRIVATE ${CX_LINK_OPTIONS})

# The archive is plain ustar, members under demo/ (the handler's directory
# below docroot/), directories before their contents, owned by root, and
# readable by all: what bin/cxvoduzo unarchive and readpkg read whole.
set(CXDEMO_PACKAGE ${PROJECT_BINARY_DIR}/cxdemo.pkg)
set(CXDEMO_STAGE ${PROJECT_BINARY_DIR}/cxdemo-package)
file(GLOB_RECURSE CXDEMO_PACKAGE_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packages/demo/*)
add_custom_command(
  OUTPUT ${CXDEMO_PACKAGE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CXDEMO_STAGE}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/packages/demo ${CXDEMO_STAGE}/demo
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:cxdemo> ${CXDEMO_STAGE}/demo/CX-PACKAGE/programs/cxdemo
  COMMAND ${CMAKE_STRIP} ${CXDEMO_STAGE}/demo/CX-PACKAGE/programs/cxdemo
  COMMAND ${CX_TAR} --format=ustar --sort=name --owner=0 --group=0 --numeric-owner
          --mode=u+rwX,go+rX,go-w -C ${CXDEMO_STAGE} -cf ${CXDEMO_PACKAGE} demo
  DEPENDS cxdemo ${CXDEMO_PACKAGE_FILES}
  COMMENT "Packing the demo application into cxdemo.pkg"
  VERBATIM)
add_custom_target(cxdemo_package ALL DEPENDS ${CXDEMO_PACKAGE})

install(FILES ${CXDEMO_PACKAGE} DESTINATION packages)
