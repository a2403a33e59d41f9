# The Python client for Debian's Python: the package in dist-packages with
# its metadata beside it, so that pip lists it and pytest finds its plugin by
# the entry point, as after "pip install ./clients/python". Part of the
# windowless program's install component ("headless"). Included before
# include(CPack): the package that ships it suggests Debian's Python and
# pytest, as Debian wants of a package with Python modules.
set(VAK_PYTHON_CLIENT_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VAK_PYTHON_PACKAGES_DIR lib/python3/dist-packages
  CACHE STRING "Where the Python client is installed, under the prefix unless absolute")

# One version, the package's own.
file(STRINGS ${VAK_PYTHON_CLIENT_DIR}/vaksim/__init__.py vak_python_version_line REGEX "^__version__ = ")
string(REGEX REPLACE "^__version__ = \"([^\"]+)\"$" "\\1" VAK_PYTHON_CLIENT_VERSION "${vak_python_version_line}")
if(NOT VAK_PYTHON_CLIENT_VERSION MATCHES "^[0-9]+(\\.[0-9]+)*$")
  message(FATAL_ERROR "no __version__ in ${VAK_PYTHON_CLIENT_DIR}/vaksim/__init__.py")
endif()

install(FILES
    ${VAK_PYTHON_CLIENT_DIR}/vaksim/__init__.py
    ${VAK_PYTHON_CLIENT_DIR}/vaksim/master.py
    ${VAK_PYTHON_CLIENT_DIR}/vaksim/protocol.py
    ${VAK_PYTHON_CLIENT_DIR}/vaksim/pytest_plugin.py
    ${VAK_PYTHON_CLIENT_DIR}/vaksim/simulator.py
  DESTINATION ${VAK_PYTHON_PACKAGES_DIR}/vaksim COMPONENT headless)

# The metadata pip and pytest read (the entry point as pyproject.toml names it).
set(vak_dist_info ${CMAKE_BINARY_DIR}/python/vaksim-${VAK_PYTHON_CLIENT_VERSION}.dist-info)
file(WRITE ${vak_dist_info}/METADATA "Metadata-Version: 2.1
Name: vaksim
Version: ${VAK_PYTHON_CLIENT_VERSION}
Summary: Client and pytest plugin for the pump-interface module (VAK) simulator
Requires-Python: >=3.9
Classifier: Framework :: Pytest
")
file(WRITE ${vak_dist_info}/entry_points.txt "[pytest11]
vaksim.pytest_plugin = vaksim.pytest_plugin
")
file(WRITE ${vak_dist_info}/top_level.txt "vaksim\n")
install(FILES ${vak_dist_info}/METADATA ${vak_dist_info}/entry_points.txt ${vak_dist_info}/top_level.txt
  DESTINATION ${VAK_PYTHON_PACKAGES_DIR}/vaksim-${VAK_PYTHON_CLIENT_VERSION}.dist-info COMPONENT headless)

# Python is needed only to use the client, so it is suggested, not required:
# by the package, and by the windowless program's own package when the
# components are packaged apart.
set(VAK_PYTHON_CLIENT_SUGGESTS "python3, python3-pytest")
if(CPACK_DEBIAN_PACKAGE_SUGGESTS)
  string(APPEND CPACK_DEBIAN_PACKAGE_SUGGESTS ", ${VAK_PYTHON_CLIENT_SUGGESTS}")
else()
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "${VAK_PYTHON_CLIENT_SUGGESTS}")
endif()
if(CPACK_DEBIAN_HEADLESS_PACKAGE_SUGGESTS)
  string(APPEND CPACK_DEBIAN_HEADLESS_PACKAGE_SUGGESTS ", ${VAK_PYTHON_CLIENT_SUGGESTS}")
endif()
