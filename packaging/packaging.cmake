# The Debian packages (cmake --build build --target package), one per
# install component:
#   headless  simulador-bombas-quendo-headless: the windowless program, the
#             stand-in companion library, the systemd template, the
#             Wireshark dissector, the manual page, the README, and the
#             maintainer scripts; nothing of Qt, for CI machines and
#             services;
#   windows   simulador-bombas-quendo: the program with windows, its
#             launcher, menu entry, icon and operator's manual, on top of
#             the windowless package of the same version.
# Every install() rule names its component; a rule without one would be in
# neither package (the CTest packaging.install_components catches it).
include(GNUInstallDirs)

set(VAK_PACKAGE_NAME simulador-bombas-quendo)
set(VAK_HEADLESS_PACKAGE_NAME simulador-bombas-quendo-headless)
set(VAK_PACKAGE_VERSION ${PROJECT_VERSION}-1)
set(VAK_PACKAGE_MAINTAINER "Simulador de Bombas Quendo developers <simulador-bombas-quendo@example.com>"
  CACHE STRING "The packages' Maintainer field: a name and an address")
set(VAK_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(VAK_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
set(VAK_SHARE_DIR_FULL /usr/${CMAKE_INSTALL_DATADIR}/SimuladorBombasQuendo)
set(VAK_WITH_WINDOWS OFF)
if(TARGET SimuladorBombasQuendo)
  set(VAK_WITH_WINDOWS ON)
endif()

# The template unit names the program by its installed path.
set(VAK_HEADLESS_PROGRAM "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/SimuladorBombasQuendo-headless")
set(VAK_UNIT_NAME "simulador-bombas-quendo@.service")
set(VAK_UNIT_FILE ${VAK_PACKAGING_OUT}/${VAK_UNIT_NAME})
install(CODE "
  set(VAK_HEADLESS_PROGRAM \"${VAK_HEADLESS_PROGRAM}\")
  set(VAK_SHARE_DIR_FULL \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/SimuladorBombasQuendo\")
  configure_file(\"${VAK_PACKAGING_DIR}/systemd/${VAK_UNIT_NAME}.in\" \"${VAK_UNIT_FILE}\" @ONLY)
" COMPONENT headless)
# lib, not the libdir: a multiarch libdir (lib/x86_64-linux-gnu) is not where
# systemd looks.
set(VAK_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
  "Where the systemd template unit is installed, under the prefix unless absolute")
install(FILES ${VAK_UNIT_FILE} DESTINATION ${VAK_SYSTEMD_UNIT_DIR} COMPONENT headless)
install(FILES ${VAK_PACKAGING_DIR}/systemd/instance.env.example
  DESTINATION ${CMAKE_INSTALL_DATADIR}/SimuladorBombasQuendo COMPONENT headless)

# The manual page, under the name of each program, the Debian changelog and
# the documents for the windowless package's users (the README: options,
# control API, captures, the systemd template), compressed as Debian wants
# them (gzip -9n: no name, no time).
string(TIMESTAMP VAK_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(VAK_VERSION ${PROJECT_VERSION})
configure_file(${VAK_PACKAGING_DIR}/SimuladorBombasQuendo.1 ${VAK_PACKAGING_OUT}/SimuladorBombasQuendo.1 @ONLY)
configure_file(${VAK_PACKAGING_DIR}/changelog.in ${VAK_PACKAGING_OUT}/changelog.Debian @ONLY)
set(VAK_HEADLESS_DOCUMENTS README.md docs/protocol.md)
foreach(file IN LISTS VAK_HEADLESS_DOCUMENTS)
  configure_file(${CMAKE_SOURCE_DIR}/${file} ${VAK_PACKAGING_OUT}/${file} COPYONLY)
endforeach()
set(VAK_COMPRESSED "")
foreach(file SimuladorBombasQuendo.1 changelog.Debian ${VAK_HEADLESS_DOCUMENTS})
  add_custom_command(OUTPUT ${VAK_PACKAGING_OUT}/${file}.gz
    COMMAND sh ${VAK_PACKAGING_DIR}/gzip_n.sh ${VAK_PACKAGING_OUT}/${file} ${VAK_PACKAGING_OUT}/${file}.gz
    DEPENDS ${VAK_PACKAGING_OUT}/${file} ${VAK_PACKAGING_DIR}/gzip_n.sh
    COMMENT "Compressing ${file}")
  list(APPEND VAK_COMPRESSED ${VAK_PACKAGING_OUT}/${file}.gz)
endforeach()
add_custom_target(package_documents ALL DEPENDS ${VAK_COMPRESSED})
install(FILES ${VAK_PACKAGING_OUT}/SimuladorBombasQuendo.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 RENAME SimuladorBombasQuendo-headless.1.gz COMPONENT headless)
if(VAK_WITH_WINDOWS)
  foreach(program SimuladorBombasQuendo simulador-bombas-quendo)
    install(FILES ${VAK_PACKAGING_OUT}/SimuladorBombasQuendo.1.gz
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 RENAME ${program}.1.gz COMPONENT windows)
  endforeach()
endif()
# Each package has its own copyright and changelog, in a folder named after it.
install(FILES ${VAK_PACKAGING_OUT}/changelog.Debian.gz ${VAK_PACKAGING_DIR}/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${VAK_HEADLESS_PACKAGE_NAME} COMPONENT headless)
foreach(file IN LISTS VAK_HEADLESS_DOCUMENTS)
  get_filename_component(name ${file} NAME)
  install(FILES ${VAK_PACKAGING_OUT}/${file}.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${VAK_HEADLESS_PACKAGE_NAME} RENAME ${name}.gz COMPONENT headless)
endforeach()
if(VAK_WITH_WINDOWS)
  install(FILES ${VAK_PACKAGING_OUT}/changelog.Debian.gz ${VAK_PACKAGING_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${VAK_PACKAGE_NAME} COMPONENT windows)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VAK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_VENDOR "Simulador de Bombas Quendo developers")
set(CPACK_PACKAGE_CONTACT ${VAK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE ${VAK_PACKAGE_NAME})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VAK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL headless)
if(VAK_WITH_WINDOWS)
  list(APPEND CPACK_COMPONENTS_ALL windows)
endif()
# Each package's summary is the first line of its description.
set(VAK_PACKAGE_ABOUT "Plays up to 16 pump-interface modules (VAK), each serving up to 4 pumps
with up to 4 nozzles, for a station automation master that polls them over
UDP on 127.0.0.1. The operator lifts and hangs up nozzles and presents tags
at the windows or through an HTTP control API; finished fills become sales
that the master reads, and totalizers are kept across runs.")

set(CPACK_DEBIAN_HEADLESS_PACKAGE_NAME ${VAK_HEADLESS_PACKAGE_NAME})
set(CPACK_DEBIAN_HEADLESS_DESCRIPTION "simulator of the pump-interface modules of a fuel station, windowless
${VAK_PACKAGE_ABOUT}
.
This package is the windowless program, driven through the control API,
for test suites and CI machines, with a systemd template for one instance
per master and a Wireshark dissector of the protocol. It needs no
graphical libraries; simulador-bombas-quendo adds the windows.")
# groupadd comes from passwd. The maintainer scripts are the service's: the
# stand-in companion library, the log folder, the instances stopped before
# a removal.
set(CPACK_DEBIAN_HEADLESS_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_HEADLESS_PACKAGE_SUGGESTS "tshark | wireshark")
set(CPACK_DEBIAN_HEADLESS_PACKAGE_CONTROL_EXTRA
  ${VAK_PACKAGING_DIR}/debian/postinst ${VAK_PACKAGING_DIR}/debian/prerm ${VAK_PACKAGING_DIR}/debian/postrm)

# The program with windows hands --headless runs to the windowless program
# beside it, so it needs that very build.
set(CPACK_DEBIAN_WINDOWS_PACKAGE_NAME ${VAK_PACKAGE_NAME})
set(CPACK_DEBIAN_WINDOWS_DESCRIPTION "simulator of the pump-interface modules of a fuel station, with windows
${VAK_PACKAGE_ABOUT}
.
This package is the program with windows: the forecourt, the modules'
panels and the traffic window, with a menu entry. The windowless program,
the systemd template and the Wireshark dissector are in
simulador-bombas-quendo-headless.")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_WINDOWS_DEPENDS headless)
# The windows are laid out for Liberation Sans, and Qt's own buttons read
# Portuguese with Qt's translations.
set(CPACK_DEBIAN_WINDOWS_PACKAGE_RECOMMENDS "fonts-liberation, qt6-translations-l10n")
include(${CMAKE_SOURCE_DIR}/clients/python/install.cmake)
include(CPack)

# The programs bind every symbol at start and keep their relocation tables
# read-only, as Debian's hardened builds do.
foreach(program SimuladorBombasQuendo SimuladorBombasQuendo-headless)
  if(TARGET ${program})
    target_link_options(${program} PRIVATE -Wl,-z,relro,-z,now)
  endif()
endforeach()
