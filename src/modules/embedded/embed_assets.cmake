# Script mode (cmake -P): writes OUTPUT, a C++ source that holds the files
# named in ASSETS (comma-separated, under ASSET_DIR) as byte arrays and
# defines a routine that registers them in that order. An asset's type is
# its file extension. By default the source registers the dashboard's
# assets with the embedded resource module; HEADER (the header to include),
# REGISTER (the routine to define) and ADD (the routine it calls with name,
# type, size and bytes of each file) build other tables of files the same
# way.

foreach(required ASSET_DIR ASSETS OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "embed_assets.cmake needs -D${required}=...")
  endif()
endforeach()

if(NOT DEFINED HEADER)
  set(HEADER "modules/embedded/mod_embedded.h")
endif()
if(NOT DEFINED REGISTER)
  set(REGISTER "add_builtin_resources")
endif()
if(NOT DEFINED ADD)
  set(ADD "add_embedded_resource")
endif()

string(REPLACE "," ";" asset_names "${ASSETS}")
set(arrays "")
set(calls "")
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
  string(APPEND calls "    ${ADD}(\"${name}\", \"${type}\", ${size}, asset_${index});\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Generated from the asset files by embed_assets.cmake; do not edit.\n")
string(APPEND text "#include \"${HEADER}\"\n\n")
string(APPEND text "${arrays}")
string(APPEND text "void ${REGISTER}()\n{\n${calls}}\n")

file(WRITE "${OUTPUT}" "${text}")
