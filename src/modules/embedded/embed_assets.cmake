# SPDX-License-Identifier: Apache-2.0
# Script mode (cmake -P): writes OUTPUT, a C++ source that includes
# HEADER and holds the files named in ASSETS (comma-separated, under
# ASSET_DIR) as byte arrays, in that order. An asset's type is its file
# extension. The files are reached in one of two ways:
# - TABLE and ENTRY: the source defines `std::span<const ENTRY> TABLE()`,
#   the files' records {name, type, bytes, size} in order;
# - REGISTER and ADD: the source defines the routine REGISTER, which calls
#   ADD with name, type, size and bytes of each file, in order.

foreach(required ASSET_DIR ASSETS OUTPUT HEADER)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "embed_assets.cmake needs -D${required}=...")
  endif()
endforeach()
if(DEFINED TABLE AND DEFINED ENTRY)
  set(as_table TRUE)
elseif(DEFINED REGISTER AND DEFINED ADD)
  set(as_table FALSE)
else()
  message(FATAL_ERROR "embed_assets.cmake needs -DTABLE=... -DENTRY=... or -DREGISTER=... -DADD=...")
endif()

string(REPLACE "," ";" asset_names "${ASSETS}")
set(arrays "")
set(items "")
set(index 0)
foreach(name IN LISTS asset_names)
  set(file "${ASSET_DIR}/${name}")
  file(SIZE "${file}" size)
  if(size EQUAL 0)
    message(FATAL_ERROR "embedded asset ${file} is empty")
  endif()
  string(REGEX MATCH "[^.]+$" type "${name}")
  file(READ "${file}" hex HEX)
  # 16 bytes (32 hex digits) per line, then every byte as 0xNN.
  string(REGEX REPLACE "(................................)" "\\1\n    " hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "// ${name}\nstatic const unsigned char asset_${index}[${size}] = {\n    ${bytes}\n};\n\n")
  if(as_table)
    string(APPEND items "    {\"${name}\", \"${type}\", asset_${index}, ${size}},\n")
  else()
    string(APPEND items "    ${ADD}(\"${name}\", \"${type}\", ${size}, asset_${index});\n")
  endif()
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Generated from the asset files by embed_assets.cmake; do not edit.\n")
string(APPEND text "#include \"${HEADER}\"\n\n")
string(APPEND text "${arrays}")
if(as_table)
  string(APPEND text "static const ${ENTRY} table[] = {\n${items}};\n\n")
  string(APPEND text "std::span<const ${ENTRY}> ${TABLE}()\n{\n    return table;\n}\n")
else()
  string(APPEND text "void ${REGISTER}()\n{\n${items}}\n")
endif()

file(WRITE "${OUTPUT}" "${text}")
