# SPDX-License-Identifier: Apache-2.0
# The installation directory beside bin/, laid out from install/ of the
# source tree. core/ and share/ belong to the release and are replaced by
# every install; they stay root's. The main configuration, config/ and
# docroot/ become the service account's once installed (the dashboard
# writes them), so cmake/install_config.cmake makes them only where they
# are absent: root never writes inside a tree the account can change, where
# a symbolic link the account planted would lead the write elsewhere. The
# release's pages (the welcome page, the health file) are kept in
# share/docroot/, from which the first installation fills docroot/.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/install/docroot/ DESTINATION share/docroot)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/install/core/ DESTINATION core OPTIONAL)
install(CODE "set(CX_INSTALL_TREE \"${PROJECT_SOURCE_DIR}/install\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_config.cmake)
