# The layer check: every #include "..." of the program's own sources must
# name a header of the file's own layer or of a layer it may use. Run as
#   cmake -DSOURCE_DIR=<tree> -P check_layers.cmake
# It prints each include that runs upward or across and fails when there is
# one. The layers, lowest first, and what each may use:
#
#   protocol    the bytes of the link                      (nothing)
#   simulation  the station, the forecourt, time, the desk protocol
#   storage     the files                                   protocol simulation
#   link        the UDP endpoint and the exchange           protocol simulation storage
#   traffic     decoder in words, capture, pcap             protocol simulation storage link
#   scenario    recording and replaying                     protocol simulation storage
#   referee     the ledger's records and file, the audit     protocol simulation storage link traffic scenario
#   platform    version records, single instance            (nothing)
#   app         options, start-up, the runtime              every layer above
#   control     the HTTP control API                        app and below
#   windows     the Qt windows (every qt/ folder)           app and below
#   headless    the windowless front end                    control, app and below
#   main        the two programs' entry points              anything
#
# A file's layer is its folder's (a qt/ folder below any layer is the
# windows' layer); headers are named from the tree's root.
cmake_minimum_required(VERSION 3.22)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "give -DSOURCE_DIR=<the tree to check>")
endif()

set(LAYERS protocol simulation storage link traffic scenario referee platform app control windows headless main)
set(USES_protocol "")
set(USES_simulation protocol)
set(USES_storage protocol simulation)
set(USES_link protocol simulation storage)
set(USES_traffic protocol simulation storage link)
set(USES_scenario protocol simulation storage)
set(USES_referee protocol simulation storage link traffic scenario)
set(USES_platform "")
set(USES_app protocol simulation storage link traffic scenario referee platform)
set(USES_control ${USES_app} app)
set(USES_windows ${USES_app} app)
set(USES_headless ${USES_app} app control)
set(USES_main ${LAYERS})

# The entry points of the two programs.
set(MAIN_FILES console/qt/main.cpp headless/headless_main.cpp)

# The layer of a path relative to the root, or "" for a file outside them.
function(layer_of path out)
  if(path IN_LIST MAIN_FILES)
    set(${out} main PARENT_SCOPE)
    return()
  endif()
  if(path MATCHES "(^|/)qt/")
    set(${out} windows PARENT_SCOPE)
    return()
  endif()
  string(REGEX MATCH "^[^/]+" top "${path}")
  if(top STREQUAL "console")
    set(top windows)
  endif()
  if(top IN_LIST LAYERS)
    set(${out} ${top} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(folders protocol simulation storage link traffic scenario referee platform app control console headless)
set(sources "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp
    ${SOURCE_DIR}/${folder}/*.in)
  list(APPEND sources ${found})
endforeach()
list(SORT sources)

set(wrong 0)
set(checked 0)
foreach(source IN LISTS sources)
  layer_of(${source} from)
  if(from STREQUAL "")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    layer_of(${header} to)
    if(to STREQUAL "" OR to STREQUAL from OR to IN_LIST USES_${from})
      continue()
    endif()
    message("${source}: the ${from} layer includes ${header} of the ${to} layer")
    math(EXPR wrong "${wrong} + 1")
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no source found under ${SOURCE_DIR}")
endif()
if(wrong GREATER 0)
  message(FATAL_ERROR "${wrong} include(s) run upward or across the layers")
endif()
message(STATUS "layers: ${checked} files, every include runs downward")
