# SPDX-License-Identifier: Apache-2.0
# Runs at install time (after bin/ is installed). Makes what becomes the
# service account's (cx_voduzo.conf, config/, docroot/, log/) only where the
# installation has none yet, and makes the administrator password once:
# bin/cxpasswd -k prints a new random password only when
# config/admin_password.conf does not exist. Once the account owns them, a
# reinstall writes nothing inside config/, docroot/ or log/: a link the
# account put there would lead root's write to any file of the machine.
# (file(INSTALL) adds DESTDIR to its destination itself; the other
# commands are given the staged path.)
set(staged "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

# Whether the installation has `relative` already, as anything (a dangling
# link too).
function(present relative result)
  if(EXISTS "${staged}/${relative}" OR IS_SYMLINK "${staged}/${relative}")
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(install_if_absent relative)
  present("${relative}" has_it)
  if(has_it)
    message(STATUS "Keeping: ${staged}/${relative}")
  else()
    get_filename_component(directory "${CMAKE_INSTALL_PREFIX}/${relative}" DIRECTORY)
    file(INSTALL "${CX_INSTALL_TREE}/${relative}" DESTINATION "${directory}" ${ARGN})
  endif()
endfunction()

install_if_absent(cx_voduzo.conf PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# config/ holds the administrator password hash and the database password.
present(config has_config)
if(has_config)
  message(STATUS "Keeping: ${staged}/config/ (the service account's)")
else()
  file(MAKE_DIRECTORY "${staged}/config")
  file(CHMOD "${staged}/config" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  file(GLOB config_files RELATIVE "${CX_INSTALL_TREE}" "${CX_INSTALL_TREE}/config/*")
  foreach(relative IN LISTS config_files)
    install_if_absent("${relative}" PERMISSIONS OWNER_READ OWNER_WRITE)
  endforeach()
endif()

# The welcome page and the health file, copied from share/docroot/ by the
# first installation alone.
present(docroot has_docroot)
if(has_docroot)
  message(STATUS "Keeping: ${staged}/docroot/ (the service account's; the release's pages are in ${staged}/share/docroot/)")
else()
  file(COPY "${staged}/share/docroot/" DESTINATION "${staged}/docroot")
endif()

# The server's log and the access log of the shipped configuration: each
# installation keeps its own.
present(log has_log)
if(NOT has_log)
  file(MAKE_DIRECTORY "${staged}/log")
endif()

# A staged install (DESTDIR, as for a package) gets no password: every
# copy made from the stage would share it.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "No administrator password in a staged install: run ${CMAKE_INSTALL_PREFIX}/bin/cxpasswd on the target")
else()
  execute_process(COMMAND "${staged}/bin/cxpasswd" -k -b "${staged}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "bin/cxpasswd could not create the administrator password")
  endif()
endif()

# The LOCAL platform's defaults name this installation's own cxlocaldb and
# account, wherever the installation lives.
set(local_platform "${staged}/core/LOCAL/platform.conf")
if(EXISTS "${local_platform}" AND NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr/local/cxvoduzo")
  file(READ "${local_platform}" text)
  string(REPLACE "\"/usr/local/cxvoduzo/" "\"${CMAKE_INSTALL_PREFIX}/" text "${text}")
  file(WRITE "${local_platform}" "${text}")
endif()
