# Platform parts of the console: the program's own version record, the
# stand-in companion library, and the installation for the desktop.
include(GNUInstallDirs)

# The fixed version record carried by the program's executable, from the
# project's four-part version (a missing part counts as 0).
foreach(part MAJOR MINOR PATCH TWEAK)
  if(NOT PROJECT_VERSION_${part})
    set(PROJECT_VERSION_${part} 0)
  endif()
endforeach()
set(VAK_VERSION_RECORD_SOURCE ${CMAKE_BINARY_DIR}/generated/own_version_record.cpp)
configure_file(${CMAKE_SOURCE_DIR}/platform/version/own_version_record.cpp.in
  ${VAK_VERSION_RECORD_SOURCE} @ONLY)

if(TARGET SimuladorBombasQuendo)
  target_sources(SimuladorBombasQuendo PRIVATE ${VAK_VERSION_RECORD_SOURCE})
endif()

# The core tests carry the same record, so they can read it back from their
# own executable file as the program does.
if(TARGET core_tests)
  target_sources(core_tests PRIVATE ${VAK_VERSION_RECORD_SOURCE})
  target_compile_definitions(core_tests PRIVATE
    VAK_OWN_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    VAK_OWN_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    VAK_OWN_VERSION_RELEASE=${PROJECT_VERSION_PATCH}
    VAK_OWN_VERSION_BUILD=${PROJECT_VERSION_TWEAK})
endif()

# The stand-in companion library Quendo.dll, version 3.1.0.0, in the build
# folder.
set(VAK_COMPANION_VERSION 3 1 0 0)
set(VAK_COMPANION_FILE ${CMAKE_BINARY_DIR}/Quendo.dll)
add_executable(make_companion ${CMAKE_SOURCE_DIR}/platform/tools/make_companion.cpp)
target_link_libraries(make_companion PRIVATE vak_platform)
add_custom_command(OUTPUT ${VAK_COMPANION_FILE}
  COMMAND make_companion ${VAK_COMPANION_FILE} ${VAK_COMPANION_VERSION}
  DEPENDS make_companion
  COMMENT "Writing the stand-in companion library Quendo.dll")
add_custom_target(companion_file ALL DEPENDS ${VAK_COMPANION_FILE})

# Installation, in two parts that become the two Debian packages: the
# windowless program and the stand-in companion library for copying to
# /usr/lib (component headless); the program with windows, its launcher
# (which makes the working folder, places the manual there and starts the
# program in it), the manual, the menu entry and its icon (component
# windows).
set(VAK_DESKTOP_DIR ${CMAKE_SOURCE_DIR}/console/desktop)
set(VAK_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/SimuladorBombasQuendo)
install(TARGETS SimuladorBombasQuendo-headless RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT headless)
install(FILES ${VAK_COMPANION_FILE} DESTINATION ${VAK_SHARE_DIR} COMPONENT headless)
if(TARGET SimuladorBombasQuendo)
  install(TARGETS SimuladorBombasQuendo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT windows)
  install(PROGRAMS ${VAK_DESKTOP_DIR}/simulador-bombas-quendo DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT windows)
  install(FILES ${CMAKE_SOURCE_DIR}/console/Manual_SimuladorBombasJex.htm
    DESTINATION ${VAK_SHARE_DIR} COMPONENT windows)
  install(FILES ${VAK_DESKTOP_DIR}/simulador-bombas-quendo.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT windows)
  # The menu entry names the launcher by its installed path, which is known
  # only when installing (the prefix may be given to cmake --install).
  set(VAK_DESKTOP_ENTRY ${CMAKE_BINARY_DIR}/generated/simulador-bombas-quendo.desktop)
  install(CODE "
    set(VAK_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/simulador-bombas-quendo\")
    configure_file(\"${VAK_DESKTOP_DIR}/simulador-bombas-quendo.desktop.in\"
      \"${VAK_DESKTOP_ENTRY}\" @ONLY)
  " COMPONENT windows)
  install(FILES ${VAK_DESKTOP_ENTRY} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT windows)
endif()
