# The program's tests play the example scenario.
if(TARGET control_tests)
  target_compile_definitions(control_tests PRIVATE
    VAK_SCENARIO_EXAMPLE="${CMAKE_SOURCE_DIR}/examples/scenario_two_pumps.jsonl")
endif()
