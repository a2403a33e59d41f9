# Writes the console's files into one C++ source, each as an array of bytes,
# so the program serves them with nothing read from disk. Run at build time:
#   cmake -DWEB_DIR=<control/web> -DOUTPUT=<file.cpp> -P embed.cmake
set(arrays "")
set(table "")
set(index 0)
# One file: its name in the folder, its path as served and its type (text
# is UTF-8).
macro(embed name path type)
  file(READ "${WEB_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kFile${index}[] = {${bytes}0};\n")
  set(served_type "${type}")
  if(served_type MATCHES "^text/")
    string(APPEND served_type "; charset=utf-8")
  endif()
  string(APPEND table "    {\"${path}\", \"${served_type}\", {reinterpret_cast<const char*>(kFile${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endmacro()

embed(index.html "/" text/html)
embed(console.js "/console/console.js" text/javascript)
embed(console.css "/console/console.css" text/css)
embed(icon.svg "/console/icon.svg" image/svg+xml)

set(text "// Generated from control/web/ by control/web/embed.cmake: do not edit.
#include \"control/web_console.h\"

namespace vak {
namespace {
${arrays}
const WebFile kFiles[] = {
${table}};
}  // namespace

const WebFile* WebFiles(size_t* count) {
  *count = sizeof kFiles / sizeof kFiles[0];
  return kFiles;
}

}  // namespace vak
")
# Rewritten only when changed, so nothing rebuilds for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
