# Builds the dashboard's page templates (templates/*.html) into the
# program with the embedded assets' generator: a generated source holds
# each template as a byte array and registers it with the dashboard, in
# the order below. Included by the top-level CMakeLists.txt once the core
# library exists.

set(CX_PAGE_TEMPLATES documentation.html status.html security.html database.html apps.html)

set(CX_TEMPLATE_DIR ${CMAKE_CURRENT_LIST_DIR}/templates)
set(CX_TEMPLATE_SOURCE ${CMAKE_BINARY_DIR}/generated/page_templates.cpp)
list(TRANSFORM CX_PAGE_TEMPLATES PREPEND ${CX_TEMPLATE_DIR}/ OUTPUT_VARIABLE CX_TEMPLATE_FILES)
list(JOIN CX_PAGE_TEMPLATES "," CX_TEMPLATE_NAMES)

add_custom_command(
  OUTPUT ${CX_TEMPLATE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DASSET_DIR=${CX_TEMPLATE_DIR} -DASSETS=${CX_TEMPLATE_NAMES}
          -DOUTPUT=${CX_TEMPLATE_SOURCE} -DHEADER=modules/mod_config/swap_tags.h
          -DREGISTER=add_page_templates -DADD=add_page_template
          -P ${PROJECT_SOURCE_DIR}/src/modules/mod_embedded/embed_assets.cmake
  DEPENDS ${CX_TEMPLATE_FILES} ${PROJECT_SOURCE_DIR}/src/modules/mod_embedded/embed_assets.cmake
  COMMENT "Embedding the dashboard page templates"
  VERBATIM)
target_sources(cxcore PRIVATE ${CX_TEMPLATE_SOURCE})
