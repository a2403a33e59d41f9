# The Debian package (cmake --build build --target package) and the systemd
# template for windowless instances.
include(GNUInstallDirs)

set(VAK_PACKAGE_NAME simulador-bombas-quendo)
set(VAK_PACKAGE_VERSION ${PROJECT_VERSION}-1)
set(VAK_PACKAGE_MAINTAINER "Simulador de Bombas Quendo developers <simulador-bombas-quendo@example.com>"
  CACHE STRING "The package's Maintainer field: a name and an address")
set(VAK_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(VAK_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
set(VAK_SHARE_DIR_FULL /usr/${CMAKE_INSTALL_DATADIR}/SimuladorBombasQuendo)
set(VAK_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${VAK_PACKAGE_NAME})

# The template unit names the program by its installed path.
set(VAK_HEADLESS_PROGRAM "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/SimuladorBombasQuendo-headless")
set(VAK_UNIT_NAME "simulador-bombas-quendo@.service")
set(VAK_UNIT_FILE ${VAK_PACKAGING_OUT}/${VAK_UNIT_NAME})
install(CODE "
  set(VAK_HEADLESS_PROGRAM \"${VAK_HEADLESS_PROGRAM}\")
  set(VAK_SHARE_DIR_FULL \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/SimuladorBombasQuendo\")
  configure_file(\"${VAK_PACKAGING_DIR}/systemd/${VAK_UNIT_NAME}.in\" \"${VAK_UNIT_FILE}\" @ONLY)
")
# lib, not the libdir: a multiarch libdir (lib/x86_64-linux-gnu) is not where
# systemd looks.
set(VAK_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
  "Where the systemd template unit is installed, under the prefix unless absolute")
install(FILES ${VAK_UNIT_FILE} DESTINATION ${VAK_SYSTEMD_UNIT_DIR})
install(FILES ${VAK_PACKAGING_DIR}/systemd/instance.env.example DESTINATION ${CMAKE_INSTALL_DATADIR}/SimuladorBombasQuendo)

# The manual page, under the name of each program, and the Debian
# changelog, compressed as Debian wants them (gzip -9n: no name, no time).
string(TIMESTAMP VAK_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(VAK_VERSION ${PROJECT_VERSION})
configure_file(${VAK_PACKAGING_DIR}/SimuladorBombasQuendo.1 ${VAK_PACKAGING_OUT}/SimuladorBombasQuendo.1 @ONLY)
configure_file(${VAK_PACKAGING_DIR}/changelog.in ${VAK_PACKAGING_OUT}/changelog.Debian @ONLY)
set(VAK_COMPRESSED "")
foreach(file SimuladorBombasQuendo.1 changelog.Debian)
  add_custom_command(OUTPUT ${VAK_PACKAGING_OUT}/${file}.gz
    COMMAND sh ${VAK_PACKAGING_DIR}/gzip_n.sh ${VAK_PACKAGING_OUT}/${file} ${VAK_PACKAGING_OUT}/${file}.gz
    DEPENDS ${VAK_PACKAGING_OUT}/${file} ${VAK_PACKAGING_DIR}/gzip_n.sh
    COMMENT "Compressing ${file}")
  list(APPEND VAK_COMPRESSED ${VAK_PACKAGING_OUT}/${file}.gz)
endforeach()
add_custom_target(package_documents ALL DEPENDS ${VAK_COMPRESSED})
foreach(program SimuladorBombasQuendo SimuladorBombasQuendo-headless simulador-bombas-quendo)
  install(FILES ${VAK_PACKAGING_OUT}/SimuladorBombasQuendo.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 RENAME ${program}.1.gz)
endforeach()
install(FILES ${VAK_PACKAGING_OUT}/changelog.Debian.gz ${VAK_PACKAGING_DIR}/copyright
  DESTINATION ${VAK_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VAK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_VENDOR "Simulador de Bombas Quendo developers")
set(CPACK_PACKAGE_CONTACT ${VAK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "simulator of the pump-interface modules of a fuel station")
set(CPACK_PACKAGE_DESCRIPTION "Plays up to 16 pump-interface modules (VAK), each serving up to 4 pumps
with up to 4 nozzles, for a station automation master that polls them over
UDP on 127.0.0.1. The operator lifts and hangs up nozzles and presents tags
at the windows or through an HTTP control API; finished fills become sales
that the master reads, and totalizers are kept across runs.
.
Includes a windowless program for test suites, a systemd template for one
windowless instance per master, and a Wireshark dissector of the protocol.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VAK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# groupadd comes from passwd; the windows are laid out for Liberation Sans,
# and Qt's own buttons read Portuguese with Qt's translations.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "tshark | wireshark")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${VAK_PACKAGING_DIR}/debian/postinst ${VAK_PACKAGING_DIR}/debian/prerm ${VAK_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(${CMAKE_SOURCE_DIR}/clients/python/install.cmake)
include(CPack)

# The programs bind every symbol at start and keep their relocation tables
# read-only, as Debian's hardened builds do.
foreach(program SimuladorBombasQuendo SimuladorBombasQuendo-headless)
  if(TARGET ${program})
    target_link_options(${program} PRIVATE -Wl,-z,relro,-z,now)
  endif()
endforeach()
