# pelkin-sim run as a program: headless, window (SDL offscreen), terminal (pseudo-terminal),
# traces through sigrok-cli, and bad input.
pelkin_add_test(sim_program_test SUITES COST 20
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/program_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/failure_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/run_program.cpp
  LIBS pelkin_sim_core)
target_include_directories(sim_program_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(sim_program_test PRIVATE
  PELKIN_SIM_EXE="$<TARGET_FILE:pelkin-sim>"
  PELKIN_FW_IMAGE="$<TARGET_FILE:pelkin_fw>"
  PELKIN_FW_OLED_INIT="$<TARGET_FILE:pelkin_fw_oled_init>"
  PELKIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  PELKIN_VERSION="${PROJECT_VERSION}"
  PELKIN_CHIP_IMAGE="${PELKIN_CHIP_IMAGE_DIR}/pelkin.elf")
add_dependencies(sim_program_test pelkin-sim pelkin_fw pelkin_fw_oled_init)

# The session and the interactive controls, in process, on the firmware built for the PC.
pelkin_add_test(sim_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp ${CMAKE_CURRENT_LIST_DIR}/wait_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/goldens_test.cpp
  LIBS pelkin_sim_core)
target_compile_definitions(sim_session_test PRIVATE PELKIN_FW_IMAGE="$<TARGET_FILE:pelkin_fw>"
  PELKIN_CHIP_IMAGE="${PELKIN_CHIP_IMAGE_DIR}/pelkin.elf"
  PELKIN_GOLDEN_DIR="${PROJECT_SOURCE_DIR}/tests/system/golden")
add_dependencies(sim_session_test pelkin_fw pelkin_emu_engine)
pelkin_hosts_emu_engine(sim_session_test)

# Firmware that stops where it must not, for the exit status: chip images for the emulator
# (one per case of images/halt.S) and an image for the PC that spins in its error handler.
find_program(PELKIN_ARM_GCC arm-none-eabi-gcc REQUIRED)
set(_sim_halt_images)
foreach(_case READ_UNMAPPED SPIN_IN_HANDLER SPIN_MASKED)
  string(TOLOWER ${_case} _name)
  set(_elf ${CMAKE_CURRENT_BINARY_DIR}/sim_halt_${_name}.elf)
  add_custom_command(OUTPUT ${_elf}
    COMMAND ${PELKIN_ARM_GCC} -mcpu=cortex-m3 -mthumb -nostdlib -nostartfiles -D${_case}
            -T ${PROJECT_SOURCE_DIR}/tests/emu/images/core_test.ld
            ${CMAKE_CURRENT_LIST_DIR}/images/halt.S -o ${_elf}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/images/halt.S ${PROJECT_SOURCE_DIR}/tests/emu/images/core_test.ld
    COMMENT "Assembling the ${_name} test image")
  list(APPEND _sim_halt_images ${_elf})
endforeach()
add_custom_target(sim_halt_images DEPENDS ${_sim_halt_images})
add_library(sim_halt_image SHARED ${CMAKE_CURRENT_LIST_DIR}/halt_image.cpp)
target_link_libraries(sim_halt_image PRIVATE pelkin_host_backend)
target_link_options(sim_halt_image PRIVATE -Wl,--no-undefined)
pelkin_firmware_flags(sim_halt_image)
add_dependencies(sim_program_test sim_halt_images sim_halt_image)
target_compile_definitions(sim_program_test PRIVATE
  SIM_HALT_IMAGE_DIR="${CMAKE_CURRENT_BINARY_DIR}"
  SIM_NATIVE_HALT_IMAGE="$<TARGET_FILE:sim_halt_image>")

# The README's commands that can run here, run as written (tests/readme/readme_commands.sh
# lists which, and why the others are left out).
add_test(NAME readme_commands
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/readme/readme_commands.sh ${PROJECT_SOURCE_DIR}
          ${CMAKE_BINARY_DIR} ${PELKIN_CHIP_IMAGE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/readme_scratch
          $<IF:$<BOOL:${PELKIN_SANITIZE}>,sanitize,plain>)
set_tests_properties(readme_commands PROPERTIES TIMEOUT 900 COST 3)

# A second start of scripts/sim.sh with nothing changed builds nothing. It may run beside the
# others: a configure that changes nothing leaves every file a test uses as it was, and the
# build is only asked what it would do.
add_test(NAME sim_start_builds_nothing
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/start_builds_nothing.sh ${CMAKE_BINARY_DIR})
set_tests_properties(sim_start_builds_nothing PROPERTIES TIMEOUT 300 COST 2)

# Scenario scripts through the program: exit codes, the JUnit report (read back by libxml2)
# and the animated GIF (read back by giflib).
find_package(LibXml2 REQUIRED)
find_package(GIF REQUIRED)
pelkin_add_test(sim_scenario_program_test COST 10
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scenario_program_test.cpp ${CMAKE_CURRENT_LIST_DIR}/run_program.cpp
  LIBS pelkin_session LibXml2::LibXml2 GIF::GIF)
target_include_directories(sim_scenario_program_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(sim_scenario_program_test PRIVATE
  PELKIN_SIM_EXE="$<TARGET_FILE:pelkin-sim>"
  PELKIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(sim_scenario_program_test pelkin-sim pelkin_fw)

# The trace's wires besides the bus, and tools/vcd_svg.py's picture of them.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME sim_trace_wires
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/trace_wires.py $<TARGET_FILE:pelkin-sim>
          ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/trace_wires)
set_tests_properties(sim_trace_wires PROPERTIES TIMEOUT 120)
