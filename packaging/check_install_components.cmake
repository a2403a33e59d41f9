# Every install rule of a build names one of the packages' components,
# headless or windows: a rule without one, or with another name, would be
# in neither Debian package. Run on a configured build folder as
#   cmake -DBUILD_DIR=<build> -P check_install_components.cmake
# It prints each such rule and fails when there is one.
cmake_minimum_required(VERSION 3.22)

if(NOT BUILD_DIR)
  message(FATAL_ERROR "give -DBUILD_DIR=<a configured build folder>")
endif()
set(COMPONENTS headless windows)

file(GLOB_RECURSE scripts LIST_DIRECTORIES false "${BUILD_DIR}/*cmake_install.cmake")
if(NOT scripts)
  message(FATAL_ERROR "no cmake_install.cmake under ${BUILD_DIR}")
endif()
set(strays 0)
set(rules 0)
foreach(script IN LISTS scripts)
  file(STRINGS "${script}" lines)
  set(component "")
  foreach(line IN LISTS lines)
    # Each rule is guarded by the component it belongs to; a rule without
    # one is guarded by "Unspecified".
    if(line MATCHES "^if\\(CMAKE_INSTALL_COMPONENT STREQUAL \"([^\"]*)\"")
      set(component "${CMAKE_MATCH_1}")
      math(EXPR rules "${rules} + 1")
    elseif(NOT component STREQUAL "")
      if(NOT component IN_LIST COMPONENTS)
        string(STRIP "${line}" rule)
        message("${script}: an install rule in component \"${component}\": ${rule}")
        math(EXPR strays "${strays} + 1")
      endif()
      set(component "")
    endif()
  endforeach()
endforeach()
if(strays GREATER 0)
  message(FATAL_ERROR "${strays} install rule(s) outside the components ${COMPONENTS}")
endif()
message(STATUS "${rules} install rules, each in one of ${COMPONENTS}")
