# pelkin-sim run as a program: headless, window (SDL offscreen), terminal (pseudo-terminal),
# traces through sigrok-cli, and bad input.
pelkin_add_test(sim_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_test.cpp ${CMAKE_CURRENT_LIST_DIR}/run_program.cpp
  LIBS pelkin_sim_core)
target_include_directories(sim_program_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(sim_program_test PRIVATE
  PELKIN_SIM_EXE="$<TARGET_FILE:pelkin-sim>"
  PELKIN_FW_IMAGE="$<TARGET_FILE:pelkin_fw>"
  PELKIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  PELKIN_CHIP_IMAGE="${PELKIN_CHIP_IMAGE_DIR}/pelkin.elf")
add_dependencies(sim_program_test pelkin-sim pelkin_fw)

# The session and the interactive controls, in process, on the firmware built for the PC.
pelkin_add_test(sim_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp
  LIBS pelkin_sim_core)
target_compile_definitions(sim_session_test PRIVATE PELKIN_FW_IMAGE="$<TARGET_FILE:pelkin_fw>")
add_dependencies(sim_session_test pelkin_fw)
