# The installation directory beside bin/, laid out from install/ of the
# source tree. docroot/ and core/ belong to the release and are replaced
# by every install; the main configuration and config/ become the
# administrator's once installed (the dashboard writes them too), so
# cmake/install_config.cmake puts them in place only where they are
# absent, and makes the administrator password at the first install.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/install/docroot/ DESTINATION docroot)
# The server's log and the access log of the shipped configuration: each
# installation keeps its own.
install(DIRECTORY DESTINATION log)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/install/core/ DESTINATION core OPTIONAL)
install(CODE "set(CX_INSTALL_TREE \"${PROJECT_SOURCE_DIR}/install\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_config.cmake)
