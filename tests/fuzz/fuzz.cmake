# pelkin-fuzz: its checks on fixtures, and the program against a planted difference.

# The firmware for the PC with its switches filtering 60 ms instead of 70: a difference planted
# for the fuzzer to find against the chip image.
pelkin_host_image_variant(pelkin_fw_filter60 pelkin_menu PELKIN_FILTER_DELAY_MS=60 pelkin_vistrel)

pelkin_add_test(fuzz_test SUITES COST 40
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/checks_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/program_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../sim/run_program.cpp
  LIBS pelkin_fuzz)
target_include_directories(fuzz_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../sim)
target_compile_definitions(fuzz_test PRIVATE
  PELKIN_FUZZ_EXE="$<TARGET_FILE:pelkin-fuzz>"
  PELKIN_SIM_EXE="$<TARGET_FILE:pelkin-sim>"
  PELKIN_FW_IMAGE="$<TARGET_FILE:pelkin_fw>"
  PELKIN_FW_FILTER60="$<TARGET_FILE:pelkin_fw_filter60>"
  PELKIN_CHIP_IMAGE="${PELKIN_CHIP_IMAGE_DIR}/pelkin.elf")
add_dependencies(fuzz_test pelkin-fuzz pelkin-sim pelkin_fw pelkin_fw_filter60)

# A fixed-seed campaign on the images as built: the engines agree on every timeline and every
# property holds. Under the sanitizers, where both engines run many times slower, 6 timelines
# rather than 200.
add_test(NAME fuzz_campaign
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/campaign.sh $<TARGET_FILE:pelkin-fuzz>
          ${CMAKE_CURRENT_BINARY_DIR}/fuzz_campaign
          $<IF:$<BOOL:${PELKIN_SANITIZE}>,6,200>)
set_tests_properties(fuzz_campaign PROPERTIES TIMEOUT 900 COST 60)
