# SPDX-License-Identifier: Apache-2.0
# Builds the dashboard's asset files into the program: a generated source
# file holds every file of assets/ as a byte array and the module's table
# of them, in the order below (a lookup takes the first name that
# matches). Included by the top-level CMakeLists.txt once the core
# library exists.

set(CX_EMBEDDED_ASSETS
  body-bg.gif green.png ie6.css ie7.css info.png main.js menu-tab.gif
  menu-tab-left.gif pipe.gif red.png reset.css screen.css shadow-bottom.gif
  cx-logo.gif cx-logo.png yellow.png ajax-loader.gif favicon.png)

set(CX_EMBEDDED_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CX_EMBEDDED_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
list(TRANSFORM CX_EMBEDDED_ASSETS PREPEND ${CX_EMBEDDED_DIR}/assets/ OUTPUT_VARIABLE CX_EMBEDDED_FILES)
list(JOIN CX_EMBEDDED_ASSETS "," CX_EMBEDDED_NAMES)

add_custom_command(
  OUTPUT ${CX_EMBEDDED_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DASSET_DIR=${CX_EMBEDDED_DIR}/assets -DASSETS=${CX_EMBEDDED_NAMES}
          -DOUTPUT=${CX_EMBEDDED_SOURCE} -DHEADER=modules/embedded/builtin_resources.h
          -DTABLE=builtin_resources -DENTRY=EmbeddedResource -P ${CX_EMBEDDED_DIR}/embed_assets.cmake
  DEPENDS ${CX_EMBEDDED_FILES} ${CX_EMBEDDED_DIR}/embed_assets.cmake
  COMMENT "Embedding the dashboard assets"
  VERBATIM)
target_sources(cx_module_embedded PRIVATE ${CX_EMBEDDED_SOURCE})
