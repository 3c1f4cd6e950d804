# Runs at install time (after bin/ is installed). Puts cx_voduzo.conf and
# the files of config/ in place where the installation has none yet, and
# makes the administrator password once: bin/cxpasswd -k prints a new
# random password only when config/admin_password.conf does not exist.
# (file(INSTALL) adds DESTDIR to its destination itself; the other
# commands are given the staged path.)
set(staged "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

function(install_if_absent relative)
  if(EXISTS "${staged}/${relative}")
    message(STATUS "Keeping: ${staged}/${relative}")
  else()
    get_filename_component(directory "${CMAKE_INSTALL_PREFIX}/${relative}" DIRECTORY)
    file(INSTALL "${CX_INSTALL_TREE}/${relative}" DESTINATION "${directory}" ${ARGN})
  endif()
endfunction()

install_if_absent(cx_voduzo.conf PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# config/ holds the administrator password hash and the database password.
if(NOT EXISTS "${staged}/config")
  file(MAKE_DIRECTORY "${staged}/config")
  file(CHMOD "${staged}/config" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endif()
file(GLOB config_files RELATIVE "${CX_INSTALL_TREE}" "${CX_INSTALL_TREE}/config/*")
foreach(relative IN LISTS config_files)
  install_if_absent("${relative}" PERMISSIONS OWNER_READ OWNER_WRITE)
endforeach()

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
