# The Python client's own tests and the example test, with Debian's pytest,
# against the windowless program just built. The package comes from the tree
# (PYTHONPATH) with its plugin named on the command line, and no plugin
# installed on the machine is loaded: an installed vaksim cannot stand in for
# the tree's. No bytecode is written into the tree.
set(VAK_PYTHON /usr/bin/python3 CACHE FILEPATH "Debian's Python with python3-pytest, for the Python client's tests")
set(vak_python_client ${CMAKE_SOURCE_DIR}/clients/python)
set(vak_python_environment
  "PYTHONPATH=${vak_python_client}"
  "PYTHONDONTWRITEBYTECODE=1"
  "PYTEST_DISABLE_PLUGIN_AUTOLOAD=1"
  "VAKSIM_PROGRAM=$<TARGET_FILE:SimuladorBombasQuendo-headless>"
  # The install test installs the build's "headless" component.
  "VAKSIM_BUILD_DIR=${CMAKE_BINARY_DIR}"
  "VAKSIM_CMAKE=${CMAKE_COMMAND}")
set(vak_pytest ${VAK_PYTHON} -m pytest -p no:cacheprovider -p vaksim.pytest_plugin -p pytester -q -rfE)

foreach(name protocol master simulator plugin install)
  add_test(NAME python_client.${name} COMMAND ${vak_pytest} ${vak_python_client}/tests/test_${name}.py)
  set_tests_properties(python_client.${name} PROPERTIES TIMEOUT 120 ENVIRONMENT "${vak_python_environment}")
endforeach()

add_test(NAME example_python_test_fill COMMAND ${vak_pytest} ${CMAKE_SOURCE_DIR}/examples/python/test_fill.py)
set_tests_properties(example_python_test_fill PROPERTIES TIMEOUT 120 ENVIRONMENT "${vak_python_environment}")

# The example master refereed by the simulator: a clean run passes its
# verdict; one that forgets a sale fails it, naming that sale.
add_test(NAME example_referee.clean COMMAND ${VAK_PYTHON} ${CMAKE_SOURCE_DIR}/examples/python/referee_master.py)
add_test(NAME example_referee.forgotten_sale
         COMMAND ${VAK_PYTHON} ${CMAKE_SOURCE_DIR}/examples/python/referee_master.py --forget 3 --expect-failure)
set_tests_properties(example_referee.clean example_referee.forgotten_sale
                     PROPERTIES TIMEOUT 120 ENVIRONMENT "${vak_python_environment}")
