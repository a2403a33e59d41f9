# The scenario files are JSON Lines: the core reads and writes them with the
# same JSON library the control API uses (header only).
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(station_core PRIVATE nlohmann_json::nlohmann_json)

# The program's tests play the example scenario.
if(TARGET control_tests)
  target_compile_definitions(control_tests PRIVATE
    VAK_SCENARIO_EXAMPLE="${CMAKE_SOURCE_DIR}/examples/scenario_two_pumps.jsonl")
endif()
