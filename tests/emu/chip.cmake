# The chip image (pelkin.elf, pelkin_tarnoby.elf of the chip build) in the emulator: start-up,
# frames against the firmware built for the PC, board faults, and the GDB stub.
add_library(emu_chip_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/chip_support.cpp)
target_link_libraries(emu_chip_test_support PUBLIC pelkin_emu pelkin_native pelkin_session
                                                   pelkin_test_support GTest::gtest)
pelkin_test_sources(emu_chip_test_support PCH)
target_include_directories(emu_chip_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(emu_chip_test_support PRIVATE
  PELKIN_CHIP_IMAGE_DIR="${PELKIN_CHIP_IMAGE_DIR}"
  PELKIN_NATIVE_IMAGE="$<TARGET_FILE:pelkin_fw>"
  EMU_TEST_SCRIPTS="${CMAKE_CURRENT_LIST_DIR}/scripts")

foreach(_suite image boot differential faults costs history)
  # The differential suites (one per image), the longest of the four, run side by side and
  # start first.
  set(_split)
  if(_suite STREQUAL "differential")
    set(_split SUITES COST 2)
  endif()
  pelkin_add_test(emu_${_suite}_test ${_split} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_suite}_test.cpp
                  LIBS emu_chip_test_support)
  add_dependencies(emu_${_suite}_test pelkin_fw)
endforeach()

# The GDB stub, raw and with gdb-multiarch against pelkin-sim's emulator engine.
find_program(PELKIN_GDB gdb-multiarch REQUIRED)
pelkin_add_test(emu_gdb_test SUITES COST 25
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gdb_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gdb_sim_test.cpp
  LIBS emu_chip_test_support pelkin_engine_emu pelkin_kit)
add_dependencies(emu_gdb_test pelkin-sim emu_core_test_images)
target_compile_definitions(emu_gdb_test PRIVATE
  PELKIN_SIM_PROGRAM="$<TARGET_FILE:pelkin-sim>" GDB_PROGRAM="${PELKIN_GDB}"
  EMU_TEST_SCRIPTS="${CMAKE_CURRENT_LIST_DIR}/scripts"
  EMU_CORE_TEST_IMAGE="${_emu_core_elf}")

# Both engines through the session layer, with and without idle fast-forward.
pelkin_add_test(emu_fast_forward_test SUITES COST 30 SOURCES ${CMAKE_CURRENT_LIST_DIR}/fast_forward_test.cpp
                LIBS emu_chip_test_support pelkin_engine_native pelkin_engine_emu pelkin_kit)
add_dependencies(emu_fast_forward_test pelkin_fw)

# Both engines on the scripts where they could part: the switch filter's edges and bounce.
pelkin_add_test(emu_agreement_test SUITES COST 60 SOURCES ${CMAKE_CURRENT_LIST_DIR}/agreement_test.cpp
                LIBS emu_chip_test_support pelkin_engine_native pelkin_engine_emu pelkin_kit)
add_dependencies(emu_agreement_test pelkin_fw pelkin_fw_tarnoby)
target_compile_definitions(emu_agreement_test PRIVATE
  PELKIN_SIM_EXAMPLES="${PROJECT_SOURCE_DIR}/Sim/examples"
  PELKIN_NATIVE_IMAGE="$<TARGET_FILE:pelkin_fw>"
  PELKIN_FW_TARNOBY="$<TARGET_FILE:pelkin_fw_tarnoby>"
  EMU_TEST_SCRIPTS="${CMAKE_CURRENT_LIST_DIR}/scripts")

# What the chip image ran, by line and function, as lcov reads it.
find_program(PELKIN_LCOV lcov REQUIRED)
pelkin_add_test(emu_coverage_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/coverage_test.cpp
                LIBS emu_chip_test_support)
add_dependencies(emu_coverage_test emu_core_test_images)
target_compile_definitions(emu_coverage_test PRIVATE PELKIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                           EMU_CORE_TEST_IMAGE="${_emu_core_elf}" PELKIN_LCOV="${PELKIN_LCOV}")
