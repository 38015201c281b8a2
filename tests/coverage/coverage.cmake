# The two engines agree on which functions of Core/ a scenario runs: the firmware built for the
# PC with gcov's instrumentation (pelkin_fw_coverage, not built under the sanitizers) against the
# chip image's coverage in the emulator.
if(NOT PELKIN_SANITIZE)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME coverage_engines_agree
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/engines_agree.py
            $<TARGET_FILE:pelkin-sim> $<TARGET_FILE:pelkin_fw_coverage> ${PROJECT_SOURCE_DIR}
            ${PROJECT_SOURCE_DIR}/tests/scenarios/player_states.txt
            ${CMAKE_CURRENT_BINARY_DIR}/coverage_engines_agree)
  set_tests_properties(coverage_engines_agree PROPERTIES TIMEOUT 300)
endif()
